// The demo page's wiring: connect, call a method, list the catalogue, show
// key events and every message. Text from the host is shown with textContent
// only, never as markup.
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
    const match = document.cookie.match(/(?:^|;\s*)websocketsession=([^;]*)/);
    $("session").textContent = match ? match[1] : "none";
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

  function showNotice(notice) {
    const none = $("notices").querySelector(".none");
    if (none) none.remove();
    const item = document.createElement("li");
    item.textContent = new Date().toLocaleTimeString() + " key " + notice.retVal;
    $("notices").prepend(item);
  }

  $("connect").addEventListener("click", async () => {
    client = new ZelkappClient($("url").value.trim());
    client.onTraffic = log;
    client.onNotice = showNotice;
    client.onClose = (event) => {
      setConnected(false, "closed (" + event.code + ")");
      log("info", "connection closed with " + event.code);
    };
    setConnected(false, "connecting…");
    try {
      await client.connect();
      setConnected(true, "connected");
      log("info", "connected to " + client.url);
    } catch (e) {
      setConnected(false, "not connected");
      log("info", e.message + " (is the host running, and is this page's origin allowed?)");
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
      const reply = await client.call($("func").value.trim(), params);
      $("reply").textContent = reply.empty ? "(empty reply)" : JSON.stringify(reply, null, 2);
      showSession();
    } catch (e) {
      $("reply").textContent = e.message;
    }
  });

  // The demo component reports the change from a thread of its own, as a real
  // key would; the notice arrives on every open page.
  for (const [id, type] of [["insert-key", 1], ["remove-key", 2]]) {
    $(id).addEventListener("click", async () => {
      try {
        const reply = await client.call("Demo_SimulateKey", [type]);
        if (reply.retVal !== "true") log("info", "the component could not simulate a key");
      } catch (e) {
        log("info", e.message);
      }
    });
  }

  $("list").addEventListener("click", async () => {
    try {
      const methods = await client.listMethods();
      showSession();
      const body = $("catalogue").querySelector("tbody");
      body.replaceChildren();
      $("methods").replaceChildren();
      for (const m of methods) {
        const row = document.createElement("tr");
        for (const text of [m.func_name, (m.in_type || []).join(", "), m.out_type, m.clsid]) {
          const cell = document.createElement("td");
          cell.textContent = text;
          row.appendChild(cell);
        }
        row.addEventListener("click", () => {
          $("func").value = m.func_name;
          $("params").value = JSON.stringify((m.in_type || []).map(() => ""));
        });
        body.appendChild(row);
        const option = document.createElement("option");
        option.value = m.func_name;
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
