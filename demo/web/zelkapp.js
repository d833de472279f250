// A small browser client for the host's WebSocket interface.
//
//   const client = new ZelkappClient("ws://127.0.0.1:8780/");
//   await client.connect();
//   const reply = await client.call("SOF_GetVersion", []);   // {call_cmd_id, retVal}
//   const methods = await client.listMethods();               // from COM.idl
//   client.onNotice = (notice) => console.log(notice.retVal); // "insert" / "remove"
//
// Every request carries a fresh "call_cmd_id" and the page's cookie string;
// a reply with "set-cookie" hands the page a session, which is stored as a
// cookie and so sent back with later requests. Replies on one connection come
// in the order of the requests, which also places an empty reply (the answer
// to text the module could not read).
(function (global) {
  "use strict";

  const NOTICE_ID = "onUsbkeyChange";

  class ZelkappClient {
    constructor(url, options = {}) {
      this.url = url;
      this.timeoutMs = options.timeoutMs || 60000;
      this.socket = null;
      this.nextId = 1;
      this.pending = [];  // {id, resolve, reject, timer}, in the order sent
      this.onNotice = null;
      this.onClose = null;
      this.onTraffic = null;  // (direction, text) for logging
    }

    connect() {
      return new Promise((resolve, reject) => {
        const socket = new WebSocket(this.url);
        let opened = false;
        socket.onopen = () => {
          opened = true;
          this.socket = socket;
          resolve();
        };
        socket.onerror = () => {
          if (!opened) reject(new Error("cannot connect to " + this.url));
        };
        socket.onclose = (event) => {
          this.socket = null;
          this.failPending(new Error("connection closed (" + event.code + ")"));
          if (!opened) reject(new Error("connection refused by " + this.url));
          if (opened && this.onClose) this.onClose(event);
        };
        socket.onmessage = (event) => this.receive(String(event.data));
      });
    }

    close() {
      if (this.socket) this.socket.close(1000);
    }

    get connected() {
      return this.socket !== null && this.socket.readyState === WebSocket.OPEN;
    }

    // Calls a method of the component by name; resolves with the reply object.
    call(funcName, params = []) {
      if (!this.connected) return Promise.reject(new Error("not connected"));
      const id = String(this.nextId++);
      const request = {
        call_cmd_id: id,
        zelk_func_name: funcName,
        param: params,
        cookie: document.cookie,
      };
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          this.pending = this.pending.filter((p) => p.id !== id);
          reject(new Error("no reply to " + funcName + " within " + this.timeoutMs + " ms"));
        }, this.timeoutMs);
        this.pending.push({ id, resolve, reject, timer });
        const text = JSON.stringify(request);
        if (this.onTraffic) this.onTraffic("out", JSON.stringify(masked(request)));
        this.socket.send(text);
      });
    }

    // The catalogue: [{clsid, func_name, in_type, out_type}, ...].
    async listMethods() {
      const reply = await this.call("debug_query_all_func", []);
      return parseAnswer(reply.retVal, []);
    }

    // One method's description, or null when the module does not know it.
    async describe(funcName) {
      const reply = await this.call("debug_query_func", [funcName]);
      return parseAnswer(reply.retVal, null);
    }

    receive(text) {
      if (this.onTraffic) this.onTraffic("in", text);
      let reply = null;
      if (text !== "") {
        try {
          reply = JSON.parse(text);
        } catch (e) {
          reply = null;
        }
      }
      if (reply && reply.call_cmd_id === NOTICE_ID) {
        if (this.onNotice) this.onNotice(reply);
        return;
      }
      if (reply && typeof reply["set-cookie"] === "string") storeSession(reply["set-cookie"]);
      let index = reply ? this.pending.findIndex((p) => p.id === reply.call_cmd_id) : -1;
      if (index < 0) index = 0;  // an empty reply answers the oldest request
      const entry = this.pending.splice(index, 1)[0];
      if (!entry) return;
      clearTimeout(entry.timer);
      entry.resolve(reply || { call_cmd_id: entry.id, retVal: "", empty: true });
    }

    failPending(error) {
      for (const p of this.pending) {
        clearTimeout(p.timer);
        p.reject(error);
      }
      this.pending = [];
    }
  }

  // "websocketsession=1700000000" becomes a cookie of this page, sent back
  // with every later request.
  function storeSession(setCookie) {
    if (!/^[A-Za-z0-9_]+=[^;\s]*$/.test(setCookie)) return;
    document.cookie = setCookie + "; path=/; SameSite=Strict";
  }

  // The diagnostic answers are JSON text inside "retVal".
  function parseAnswer(text, fallback) {
    try {
      return JSON.parse(text);
    } catch (e) {
      return fallback;
    }
  }

  // Arguments may be PINs and passwords: never shown.
  function masked(request) {
    return Object.assign({}, request, {
      param: Array.isArray(request.param) ? request.param.map(() => "***") : request.param,
      cookie: request.cookie ? "***" : "",
    });
  }

  global.ZelkappClient = ZelkappClient;
})(window);
