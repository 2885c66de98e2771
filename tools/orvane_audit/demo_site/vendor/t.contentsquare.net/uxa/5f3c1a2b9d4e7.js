// Demo ContentSquare tag for project 424242: reports the page view to the collection host.
(function (w, d) {
  w.CS_CONF = { projectId: 424242, status: 1, trackerDomain: 'c.contentsquare.net' };
  var queue = (w._uxa = w._uxa || []);
  new Image().src = 'https://c.contentsquare.net/pageview?pid=424242&url=' + encodeURIComponent(location.href) +
    '&r=' + encodeURIComponent(d.referrer) + '&v=15.52.1&uu=' + Math.floor(Math.random() * 1e9) +
    '&q=' + queue.length;
})(window, document);
