// Shop behaviour: the add-to-cart button and, on product pages, the LinkedIn Insight tag that
// marketing had added straight into the site rather than through the tag manager.
(function () {
  var button = document.getElementById('add-to-cart');
  if (!button) return;

  button.addEventListener('click', function () {
    var price = Number(button.dataset.price);
    window.dataLayer.push({ ecommerce: null });
    window.dataLayer.push({
      event: 'add_to_cart',
      ecommerce: {
        currency: 'EUR',
        value: price,
        items: [{ item_id: button.dataset.sku, item_name: button.dataset.name, price: price, quantity: 1 }]
      }
    });
    button.textContent = 'Added to cart';
  });

  window._linkedin_partner_id = '5550001';
  window._linkedin_data_partner_ids = window._linkedin_data_partner_ids || [];
  window._linkedin_data_partner_ids.push(window._linkedin_partner_id);
  var insight = document.createElement('script');
  insight.async = true;
  insight.src = 'https://snap.licdn.com/li.lms-analytics/insight.min.js';
  document.head.appendChild(insight);
})();
