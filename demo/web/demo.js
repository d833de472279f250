// The demo page's wiring: connect, call a method, list the catalogue, show
// key events and every message. Text from the host is shown with textContent
// only, never as markup.
import { ZelkappClient } from "./zelkapp.js";

(function () {
  "use strict";

  const $ = (id) => document.getElementById(id);
  let client = null;

  const defaultUrl =
    location.protocol === "http:" && location.host ? "ws://" + location.host + "/"
                                                   : "ws://127.0.0.1:8780/";
  $("url").value = defaultUrl;

  function log(kind, text) {
    const item = document.createElement("li");
    item.className = kind;
    const time = new Date().toLocaleTimeString();
    item.textContent = time + " " + (kind === "in" ? "<- " : kind === "out" ? "-> " : "") + text;
    $("log").appendChild(item);
    $("log").scrollTop = $("log").scrollHeight;
  }

  function showSession() {
    $("session").textContent = (client && client.sessionId) || "none";
  }

  function setConnected(connected, text) {
    $("status").textContent = text;
    $("connect").disabled = connected;
    $("disconnect").disabled = !connected;
    $("call").disabled = !connected;
    $("list").disabled = !connected;
    $("insert-key").disabled = !connected;
    $("remove-key").disabled = !connected;
  }

  function showNotice(kind) {
    const none = $("notices").querySelector(".none");
    if (none) none.remove();
    const item = document.createElement("li");
    item.textContent = new Date().toLocaleTimeString() + " key " + kind;
    $("notices").prepend(item);
  }

  $("connect").addEventListener("click", async () => {
    if (client) client.close();
    client = new ZelkappClient({ url: $("url").value.trim(), reconnect: false });
    client.addEventListener("traffic", (e) => log(e.detail.direction, e.detail.text));
    client.addEventListener("keychange", (e) => showNotice(e.detail.kind));
    client.addEventListener("close", (e) => {
      setConnected(false, "closed (" + e.detail.code + ")");
      log("info", "connection closed with " + e.detail.code + ": " + e.detail.explanation);
    });
    setConnected(false, "connecting…");
    try {
      await client.connect();
      setConnected(true, "connected");
      log("info", "connected to " + client.url);
    } catch (e) {
      setConnected(false, "not connected");
      log("info", e.message);
    }
  });

  $("disconnect").addEventListener("click", () => client && client.close());

  $("call").addEventListener("click", async () => {
    let params;
    try {
      params = JSON.parse($("params").value || "[]");
      if (!Array.isArray(params)) throw new Error("not an array");
    } catch (e) {
      $("reply").textContent = "The arguments must be a JSON array, e.g. [\"text\", \"1\"].";
      return;
    }
    try {
      const result = await client.callWithOptions($("func").value.trim(), params);
      $("reply").textContent = JSON.stringify(result);
      showSession();
    } catch (e) {
      $("reply").textContent = e.code + ": " + e.message;
    }
  });

  // The demo component reports the change from a thread of its own, as a real
  // key would; the notice arrives on every open page.
  for (const [id, type] of [["insert-key", 1], ["remove-key", 2]]) {
    $(id).addEventListener("click", async () => {
      try {
        const fired = await client.call("Demo_SimulateKey", type);
        if (fired !== true) log("info", "the component could not simulate a key");
      } catch (e) {
        log("info", e.message);
      }
    });
  }

  $("list").addEventListener("click", async () => {
    try {
      const methods = [...client.catalogue.values()];
      showSession();
      const body = $("catalogue").querySelector("tbody");
      body.replaceChildren();
      $("methods").replaceChildren();
      for (const m of methods) {
        const row = document.createElement("tr");
        const types = m.params.map((p) => p.type);
        for (const text of [m.name, types.join(", "), m.returns, m.clsid]) {
          const cell = document.createElement("td");
          cell.textContent = text;
          row.appendChild(cell);
        }
        row.addEventListener("click", () => {
          $("func").value = m.name;
          const blank = { BSTR: "", LONG: 0, SHORT: 0, VARIANT_BOOL: false };
          $("params").value = JSON.stringify(types.map((t) => blank[t]));
        });
        body.appendChild(row);
        const option = document.createElement("option");
        option.value = m.name;
        $("methods").appendChild(option);
      }
      $("catalogue").hidden = methods.length === 0;
      $("reply").textContent = methods.length + " methods (from COM.idl)";
    } catch (e) {
      $("reply").textContent = e.message;
    }
  });

  showSession();
})();
