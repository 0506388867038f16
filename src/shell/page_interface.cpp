#include "shell/page_interface.hpp"

#include <QFile>

namespace tallyfern::shell {

QString web_channel_client_source() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

QString page_interface_source() {
    // Every answer of a window operation is {"ok": value} or {"err": sentence}; command answers
    // arrive through the "answered" signal, once per call id.
    return QStringLiteral(R"js((() => {
  'use strict';
  if (window.__TALLYFERN_HOST__ || typeof qt === 'undefined' || !qt.webChannelTransport) {
    return;
  }
  // One transport serves the page across loads, so answers to an earlier document's calls can
  // still arrive: those without a waiting call are dropped, and this document's call ids start
  // at a random point so that they do not meet an earlier document's.
  const firstId = () => Math.floor(Math.random() * 2 ** 40) + 1;
  const ready = new Promise((resolve, reject) => {
    try {
      const webChannel = new QWebChannel(qt.webChannelTransport, (channel) => {
        const host = channel.objects.tallyfern;
        host ? resolve(host) : reject('Tallyfern event bridge is unavailable.');
      });
      const handleResponse = webChannel.handleResponse;
      webChannel.handleResponse = (message) => {
        if (typeof webChannel.execCallbacks[message.id] === 'function') handleResponse(message);
      };
      webChannel.execId = firstId();
    } catch (error) {
      reject('Tallyfern event bridge is unavailable.');
    }
  });
  const parse = (text) => {
    try {
      return JSON.parse(text);
    } catch (error) {
      return text;
    }
  };
  const pending = new Map();
  const listeners = new Map();
  let nextCall = firstId();
  const wired = ready.then((host) => {
    host.answered.connect((id, resolved, text) => {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      (resolved ? call.resolve : call.reject)(parse(text));
    });
    host.eventRaised.connect((name, text) => {
      const handlers = listeners.get(name);
      if (!handlers) return;
      const payload = parse(text);
      for (const handler of [...handlers]) {
        try {
          handler(payload);
        } catch (error) {
          setTimeout(() => {
            throw error;
          });
        }
      }
    });
    return host;
  });
  const operation = (method, ...args) =>
    wired.then(
      (host) =>
        new Promise((resolve, reject) => {
          host[method](...args, (text) => {
            const answer = parse(text);
            'ok' in answer ? resolve(answer.ok) : reject(answer.err);
          });
        }),
    );
  const host = {
    invoke(name, args) {
      return wired.then(
        (channel) =>
          new Promise((resolve, reject) => {
            const id = nextCall++;
            pending.set(id, { resolve, reject });
            channel.invoke(String(name), JSON.stringify(args === undefined ? {} : args), id);
          }),
      );
    },
    listen(event, handler) {
      const name = String(event);
      return operation('listen', name).then(() => {
        if (!listeners.has(name)) listeners.set(name, new Set());
        const entry = (payload) => handler(payload);
        listeners.get(name).add(entry);
        return () => {
          listeners.get(name)?.delete(entry);
        };
      });
    },
    currentMonitor: () => operation('currentMonitor'),
    scaleFactor: () => operation('scaleFactor'),
    innerSize: () => operation('innerSize'),
    startDragging: () => operation('startDragging'),
    // Answered once the drag has ended.
    startResizeDragging: (direction) =>
      wired.then(
        (channel) =>
          new Promise((resolve, reject) => {
            const id = nextCall++;
            pending.set(id, { resolve, reject });
            channel.startResizeDrag(String(direction), id);
          }),
      ),
  };
  Object.defineProperty(window, '__TALLYFERN_HOST__', {
    value: Object.freeze(host),
    writable: false,
    configurable: false,
  });
})();
)js");
}

}  // namespace tallyfern::shell
