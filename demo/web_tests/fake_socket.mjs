// A stand-in for the browser's WebSocket and the host behind it, for what the
// real host cannot be made to do on cue: answer a given text, stay silent,
// refuse, or drop the connection. It keeps every frame the client sent.
// Owner: one test; everything runs on the test's event loop.

export const DEMO_CATALOGUE = [
  { clsid: "C", func_name: "Text", in_type: ["BSTR"], out_type: "BSTR" },
  { clsid: "C", func_name: "Long", in_type: ["LONG"], out_type: "LONG" },
  { clsid: "C", func_name: "Short", in_type: ["SHORT"], out_type: "SHORT" },
  { clsid: "C", func_name: "Flag", in_type: ["VARIANT_BOOL"], out_type: "VARIANT_BOOL" },
  { clsid: "C", func_name: "Mixed", in_type: ["BSTR", "LONG", "SHORT", "VARIANT_BOOL"], out_type: "BSTR" },
  { clsid: "C", func_name: "None", in_type: [], out_type: "LONG" },
];

// A styled reply as the module writes it.
export function reply(id, retVal, extra = {}) {
  return JSON.stringify(Object.assign({ call_cmd_id: id, retVal }, extra), null, 3) + "\n";
}

// answer(request, socket) gives the text to send back, or null for none.
// refuse: every connection fails before it opens (no host, or a refused origin);
// a function of the url refuses the connections to the urls it is true for.
export function fakeHost({ catalogue = DEMO_CATALOGUE, answer = () => null, refuse = false } = {}) {
  const frames = [];
  const sockets = [];
  let attempts = 0;
  class FakeSocket {
    constructor(url) {
      this.url = url;
      this.readyState = 0;
      attempts++;
      sockets.push(this);
      setTimeout(() => {
        const refused = typeof refuse === "function" ? refuse(this.url) : refuse;
        if (refused || host.refuse) {
          this.readyState = 3;
          this.onerror?.({ type: "error" });
          this.onclose?.({ code: 1006, reason: "" });
          return;
        }
        this.readyState = 1;
        this.onopen?.({ type: "open" });
      }, 0);
    }
    send(text) {
      if (this.readyState !== 1) throw new Error("not open");
      const request = JSON.parse(text);
      frames.push(request);
      const out = request.zelk_func_name === "debug_query_all_func"
        ? reply(request.call_cmd_id, JSON.stringify(catalogue, null, 3) + "\n")
        : answer(request, this);
      if (out !== null && out !== undefined) this.deliver(out);
    }
    deliver(text) {
      setTimeout(() => {
        if (this.readyState === 1) this.onmessage?.({ data: text });
      }, 0);
    }
    // The host's end of the connection closes it with that code.
    drop(code, reason = "") {
      this.readyState = 3;
      setTimeout(() => this.onclose?.({ code, reason }), 0);
    }
    close(code = 1005) {
      if (this.readyState === 3) return;
      this.readyState = 3;
      setTimeout(() => this.onclose?.({ code, reason: "" }), 0);
    }
  }
  const host = {
    Socket: FakeSocket,
    frames,
    sockets,
    refuse: false,
    get attempts() {
      return attempts;
    },
    get last() {
      return sockets[sockets.length - 1];
    },
  };
  return host;
}
