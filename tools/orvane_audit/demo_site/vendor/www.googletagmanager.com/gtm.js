// Container GTM-DEMO123 of the demo shop, as the tag manager would serve it. Its tags: the Meta
// Pixel on every page, GA4 events for the shop's e-commerce pushes, and the TikTok Pixel once the
// visitor has accepted targeting cookies (consent group C0004).
(function (w, d) {
  var CONTAINER_ID = 'GTM-DEMO123';
  var MEASUREMENT_ID = 'G-DEMO12345';
  var META_PIXEL_ID = '100200300400500';
  var TIKTOK_PIXEL_ID = 'CDEMO1TIKTOK2PIXEL3';

  var layer = (w.dataLayer = w.dataLayer || []);
  var runtime = (w.google_tag_manager = w.google_tag_manager || {});
  runtime[CONTAINER_ID] = { dataLayer: { name: 'dataLayer' } };

  function loadScript(src) {
    var script = d.createElement('script');
    script.async = true;
    script.src = src;
    var first = d.getElementsByTagName('script')[0];
    first.parentNode.insertBefore(script, first);
  }

  function targetingAllowed() {
    return String(w.OnetrustActiveGroups || '').indexOf(',C0004,') !== -1;
  }

  var metaLoaded = false;
  function metaPixel() {
    if (metaLoaded) return;
    metaLoaded = true;
    if (!w.fbq) {
      var fbq = (w.fbq = function () {
        if (fbq.callMethod) fbq.callMethod.apply(fbq, arguments);
        else fbq.queue.push(arguments);
      });
      if (!w._fbq) w._fbq = fbq;
      fbq.push = fbq;
      fbq.loaded = true;
      fbq.version = '2.0';
      fbq.queue = [];
      loadScript('https://connect.facebook.net/en_US/fbevents.js');
    }
    w.fbq('init', META_PIXEL_ID);
    w.fbq('track', 'PageView');
  }

  var tiktokLoaded = false;
  function tiktokPixel() {
    if (tiktokLoaded || !targetingAllowed()) return;
    tiktokLoaded = true;
    var ttq = (w.ttq = w.ttq || []);
    ttq.push(['page']);
    loadScript('https://analytics.tiktok.com/i18n/pixel/events.js?sdkid=' + TIKTOK_PIXEL_ID + '&lib=ttq');
  }

  function ga4Event(name, ecommerce) {
    var query = [
      'v=2', 'tid=' + MEASUREMENT_ID, 'gtm=45je5ca1', '_p=' + Date.now(),
      'dl=' + encodeURIComponent(location.href), 'dt=' + encodeURIComponent(d.title),
      'en=' + encodeURIComponent(name)
    ];
    if (ecommerce && ecommerce.currency) query.push('cu=' + ecommerce.currency);
    if (ecommerce && ecommerce.value) query.push('epn.value=' + ecommerce.value);
    var items = (ecommerce && ecommerce.items) || [];
    for (var i = 0; i < items.length; i++) {
      query.push('pr' + (i + 1) + '=' + encodeURIComponent('id' + items[i].item_id + '~nm' + items[i].item_name));
    }
    navigator.sendBeacon('https://region1.google-analytics.com/g/collect?' + query.join('&'));
  }

  function handle(entry) {
    if (!entry || typeof entry !== 'object') return;
    switch (entry.event) {
      case 'view_item':
      case 'view_item_list':
      case 'add_to_cart':
        ga4Event(entry.event, entry.ecommerce);
        if (entry.event === 'view_item' && w.fbq) {
          w.fbq('track', 'ViewContent', { content_ids: [entry.ecommerce.items[0].item_id], content_type: 'product' });
        }
        break;
      case 'OneTrustGroupsUpdated':
        tiktokPixel();
        break;
    }
  }

  // Page-view tags first, then the events pushed before the container arrived.
  metaPixel();
  tiktokPixel();
  for (var i = 0; i < layer.length; i++) handle(layer[i]);
  var push = layer.push;
  layer.push = function () {
    var result = push.apply(layer, arguments);
    for (var j = 0; j < arguments.length; j++) handle(arguments[j]);
    return result;
  };

  function report(name) {
    layer.push({ event: name, 'gtm.uniqueEventId': layer.length + 1 });
  }
  if (d.readyState === 'loading') d.addEventListener('DOMContentLoaded', function () { report('gtm.dom'); });
  else report('gtm.dom');
  if (d.readyState !== 'complete') w.addEventListener('load', function () { report('gtm.load'); });
  else report('gtm.load');
})(window, document);
