// The page side of the reader's message channel, installed at document
// creation: window.webkit.messageHandlers.<name>.postMessage(body) for each
// message the host listens to. Posts wait in order until the web channel to
// the host is up, then go out as (name, JSON text of the body).
(function () {
  if (window.__folivoBridgeInstalled)
    return;
  window.__folivoBridgeInstalled = true;
  var names = ['visible', 'selection', 'selectionCleared', 'openExternal', 'ready', 'painted',
               'pageProgress', 'hoverZone', 'toggleChrome', 'layoutTrace', 'countPages',
               'pageCountShare'];
  var queue = [];
  var bridge = null;
  var connecting = false;

  function send(name, body) {
    var text;
    try {
      text = JSON.stringify(body === undefined || body === null ? {} : body);
    } catch (e) {
      text = '{}';
    }
    if (bridge)
      bridge.post(name, text);
    else
      queue.push([name, text]);
  }

  var handlers = {};
  names.forEach(function (name) {
    handlers[name] = { postMessage: function (body) { send(name, body); } };
  });
  window.webkit = window.webkit || {};
  window.webkit.messageHandlers = handlers;

  function connect() {
    if (bridge || connecting)
      return true;
    if (typeof QWebChannel === 'undefined' || !window.qt || !window.qt.webChannelTransport)
      return false;
    connecting = true;
    new QWebChannel(window.qt.webChannelTransport, function (channel) {
      var object = channel.objects.folivoBridge;
      if (!object)
        return;
      var waiting = queue;
      queue = [];
      waiting.forEach(function (m) { object.post(m[0], m[1]); });
      bridge = object;
    });
    return true;
  }

  if (!connect()) {
    var tries = 0;
    var retry = function () {
      if (connect() || ++tries > 500)
        return;
      setTimeout(retry, 10);
    };
    setTimeout(retry, 0);
  }
})();
