// Demo review widget from a third-party provider (not a tag vendor). It fetches the product's
// rating and, on its own initiative, installs a Microsoft Advertising (UET) tag.
(function (w, d) {
  var box = d.getElementById('reviews');
  if (box) {
    fetch('https://widgets.reviewpanel.example/api/reviews?product=' + encodeURIComponent(box.dataset.product || ''))
      .catch(function () {})
      .then(function () { box.textContent = '\u2605\u2605\u2605\u2605\u2606 4.2 out of 5 (38 reviews)'; });
  }

  w.uetq = w.uetq || [];
  var bat = d.createElement('script');
  bat.async = true;
  bat.src = 'https://bat.bing.com/bat.js';
  bat.onload = function () {
    var queued = w.uetq;
    w.uetq = new w.UET({ ti: '56000001', q: queued });
    w.uetq.push('pageLoad');
  };
  d.head.appendChild(bat);
})(window, document);
