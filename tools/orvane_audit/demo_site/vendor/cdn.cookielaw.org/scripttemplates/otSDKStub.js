// Demo consent platform in the OneTrust style: shows the cookie banner until the visitor decides,
// keeps the decision in the OptanonConsent / OptanonAlertBoxClosed cookies and tells the tag
// manager through the data layer which cookie groups are active.
(function (w, d) {
  var ALL_GROUPS = ',C0001,C0002,C0003,C0004,';
  var NECESSARY = ',C0001,';
  var YEAR = 60 * 60 * 24 * 365;

  function cookie(name) {
    var parts = d.cookie ? d.cookie.split('; ') : [];
    for (var i = 0; i < parts.length; i++) {
      var eq = parts[i].indexOf('=');
      if (parts[i].substring(0, eq) === name) return decodeURIComponent(parts[i].substring(eq + 1));
    }
    return null;
  }

  function groupsFromCookie() {
    var consent = cookie('OptanonConsent');
    var match = consent && /groups=([^&]*)/.exec(consent);
    if (!match) return NECESSARY;
    var active = ',';
    match[1].split(',').forEach(function (pair) {
      var kv = pair.split(':');
      if (kv[1] === '1') active += kv[0] + ',';
    });
    return active;
  }

  function publish(eventName) {
    w.OnetrustActiveGroups = w.OptanonActiveGroups = groups;
    w.dataLayer = w.dataLayer || [];
    w.dataLayer.push({ event: eventName, OnetrustActiveGroups: groups });
    if (typeof w.OptanonWrapper === 'function') w.OptanonWrapper();
  }

  function decide(accepted) {
    groups = accepted ? ALL_GROUPS : NECESSARY;
    var pairs = ['C0001:1', 'C0002:' + (accepted ? 1 : 0), 'C0003:' + (accepted ? 1 : 0), 'C0004:' + (accepted ? 1 : 0)];
    d.cookie = 'OptanonConsent=' + encodeURIComponent('isGpcEnabled=0&datestamp=' + new Date().toISOString() +
      '&version=202409.1.0&groups=' + pairs.join(',')) + '; path=/; max-age=' + YEAR + '; SameSite=Lax';
    d.cookie = 'OptanonAlertBoxClosed=' + new Date().toISOString() + '; path=/; max-age=' + YEAR + '; SameSite=Lax';
    var banner = d.getElementById('onetrust-banner-sdk');
    if (banner) banner.style.display = 'none';
    publish('OneTrustGroupsUpdated');
  }

  function showBanner() {
    var root = d.createElement('div');
    root.id = 'onetrust-consent-sdk';
    root.innerHTML =
      '<div id="onetrust-banner-sdk" role="dialog" aria-label="Cookie banner">' +
      '<p>We use cookies to run the shop, measure visits and show you relevant ads. ' +
      'Choose "Accept All" to allow every category.</p>' +
      '<button id="onetrust-reject-all-handler" type="button">Reject All</button>' +
      '<button id="onetrust-accept-btn-handler" type="button">Accept All</button>' +
      '</div>';
    d.body.appendChild(root);
    d.getElementById('onetrust-accept-btn-handler').addEventListener('click', function () { decide(true); });
    d.getElementById('onetrust-reject-all-handler').addEventListener('click', function () { decide(false); });
  }

  var groups = groupsFromCookie();
  w.OneTrust = {
    IsAlertBoxClosed: function () { return cookie('OptanonAlertBoxClosed') !== null; },
    AllowAll: function () { decide(true); },
    RejectAll: function () { decide(false); }
  };
  publish('OneTrustLoaded');

  if (!w.OneTrust.IsAlertBoxClosed()) {
    if (d.readyState === 'loading') d.addEventListener('DOMContentLoaded', showBanner);
    else showBanner();
  }
})(window, document);
