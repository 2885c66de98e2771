// Demo Microsoft Advertising (UET) library: each pushed event becomes a request to the action
// endpoint of the tag's ID.
(function (w, d) {
  function UET(options) {
    this.ti = options.ti;
    var queued = options.q || [];
    for (var i = 0; i < queued.length; i++) this.push(queued[i]);
  }
  UET.prototype.push = function (eventName) {
    var evt = typeof eventName === 'string' ? eventName : 'custom';
    new Image().src = 'https://bat.bing.com/action/0?ti=' + this.ti + '&Ver=2&evt=' + evt +
      '&p=' + encodeURIComponent(location.href) + '&tl=' + encodeURIComponent(d.title) + '&rn=' + Date.now();
  };
  w.UET = UET;
})(window, document);
