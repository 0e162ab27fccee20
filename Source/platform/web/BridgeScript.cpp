/*
 * Builds the JavaScript that gives a page its end of the bridge, by putting the initialisation
 * data into a fixed script text. The script derives the socket's address from its own: loaded from
 * "/T/__bridge__/backend.js" it connects to "/T/__bridge__/socket", so the token T comes along
 * without being passed in. Incoming frames go through dispatch to the listeners of their event id,
 * over a copy of the list so that a listener may remove itself; outgoing ones go through post. A
 * second run in the same page returns at once and leaves the first connection alone.
 */
#include "platform/web/BridgeScript.h"

namespace Platform
{
namespace
{
// Frames both ways are {"eventId": text, "payload": value}. Events emitted
// before the socket opens wait for it; after it closes they are dropped. No
// reconnection: a newer page of the same browser has taken the socket.
constexpr const char* scriptText = R"js((function () {
  "use strict";
  if (window.__JUCE__ && window.__JUCE__.backend)
    return;

  const initialisationData = @INITIALISATION_DATA@;
  const here = document.currentScript ? document.currentScript.src : location.href;
  const listeners = new Map();
  const waiting = [];
  let nextListenerId = 1;
  let socket = null;
  let open = false;

  function dispatch(eventId, payload) {
    const forEvent = listeners.get(eventId);
    if (!forEvent)
      return;
    for (const listener of Array.from(forEvent.values())) {
      try {
        listener(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }

  function post(text) {
    if (open)
      socket.send(text);
    else if (socket !== null)
      waiting.push(text);
  }

  const backend = Object.freeze({
    addEventListener(eventId, listener) {
      const key = String(eventId);
      if (!listeners.has(key))
        listeners.set(key, new Map());
      const id = nextListenerId++;
      listeners.get(key).set(id, listener);
      return [key, id];
    },
    removeEventListener(registration) {
      if (!Array.isArray(registration))
        return;
      const forEvent = listeners.get(registration[0]);
      if (!forEvent)
        return;
      forEvent.delete(registration[1]);
      if (forEvent.size === 0)
        listeners.delete(registration[0]);
    },
    emitEvent(eventId, object) {
      post(JSON.stringify({ eventId: String(eventId), payload: object === undefined ? null : object }));
    },
  });

  function connect() {
    const address = new URL("socket", here);
    address.protocol = "ws:";
    socket = new WebSocket(address.href);
    socket.addEventListener("open", () => {
      open = true;
      for (const text of waiting.splice(0))
        socket.send(text);
    });
    socket.addEventListener("message", (event) => {
      if (typeof event.data !== "string")
        return;
      let frame;
      try {
        frame = JSON.parse(event.data);
      } catch (error) {
        return;
      }
      if (frame !== null && typeof frame === "object" && typeof frame.eventId === "string")
        dispatch(frame.eventId, frame.payload);
    });
    socket.addEventListener("close", () => {
      open = false;
      socket = null;
      waiting.length = 0;
    });
  }

  window.__JUCE__ = Object.freeze({
    initialisationData: Object.freeze(initialisationData),
    backend,
    postMessage: post,
  });
  connect();
})();
)js";
} // namespace

// The JSON becomes part of the script's source and is not checked here, so it has to be a valid
// object literal: malformed text would stop the whole script from parsing and leave the page
// without window.__JUCE__.
juce::String bridgeScript (const juce::String& initialisationJson)
{
    // Empty input becomes {} because nothing between the "=" and the ";" would be a syntax error.
    return juce::String (juce::CharPointer_UTF8 (scriptText))
        .replace ("@INITIALISATION_DATA@", initialisationJson.isEmpty() ? juce::String ("{}") : initialisationJson);
}
} // namespace Platform
