// Demo Meta Pixel library: runs the commands queued by the pixel snippet, loads each pixel's
// configuration and reports events to the pixel endpoint.
(function (w, d) {
  var fbq = w.fbq;
  if (!fbq || fbq.callMethod) return;
  var VERSION = '2.9.177';
  fbq.version = VERSION;
  fbq.instance = { pixelsByID: {} };
  var pixels = fbq.instance.pixelsByID;

  function loadConfig(pixelId) {
    var script = d.createElement('script');
    script.async = true;
    script.src = 'https://connect.facebook.net/signals/config/' + pixelId + '?v=' + VERSION + '&r=stable';
    d.head.appendChild(script);
  }

  function report(pixelId, eventName, data) {
    var query = [
      'id=' + pixelId, 'ev=' + encodeURIComponent(eventName), 'dl=' + encodeURIComponent(location.href),
      'rl=' + encodeURIComponent(d.referrer), 'if=false', 'ts=' + Date.now(), 'v=' + VERSION, 'r=stable'
    ];
    if (data && data.content_ids) query.push('cd[content_ids]=' + encodeURIComponent(JSON.stringify(data.content_ids)));
    new Image().src = 'https://www.facebook.com/tr/?' + query.join('&');
  }

  fbq.callMethod = function (command, name, data) {
    if (command === 'init' && !pixels[name]) {
      pixels[name] = { id: name };
      loadConfig(name);
    } else if (command === 'track' || command === 'trackCustom') {
      for (var id in pixels) report(id, name, data);
    }
  };

  var queue = fbq.queue || [];
  fbq.queue = [];
  for (var i = 0; i < queue.length; i++) fbq.callMethod.apply(fbq, queue[i]);
})(window, document);
