// Demo TikTok Pixel library: registers the pixel it was loaded for and reports queued page views.
(function (w, d) {
  var src = (d.currentScript && d.currentScript.src) || '';
  var pixelId = (/[?&]sdkid=([^&#]+)/.exec(src) || [])[1] || '';
  var ttq = (w.ttq = w.ttq || []);
  ttq._i = ttq._i || {};
  ttq._i[pixelId] = { loaded: true };

  function report(eventName) {
    fetch('https://analytics.tiktok.com/api/v2/pixel', {
      method: 'POST',
      keepalive: true,
      headers: { 'Content-Type': 'text/plain' },
      body: JSON.stringify({
        event: eventName,
        context: { pixel: { code: pixelId }, page: { url: location.href, referrer: d.referrer } },
        timestamp: new Date().toISOString()
      })
    }).catch(function () {});
  }

  ttq.page = function () { report('Pageview'); };
  ttq.track = function (name) { report(name); };
  for (var i = 0; i < ttq.length; i++) {
    if (ttq[i][0] === 'page') ttq.page();
    else if (ttq[i][0] === 'track') ttq.track(ttq[i][1]);
  }
  ttq.length = 0;
})(window, document);
