"use strict";
// Reference answers for the URL codec's tests, from the whatwg-url package.
//
// Reads one request per line on stdin and writes one answer per line on stdout. Every text in
// both directions is written as the hexadecimal digits of its UTF-8 bytes ("" as "", a missing
// value as "-"), so that tabs, newlines and spaces inside URLs need no escaping. Ports are
// decimal numbers.
//
//   parse URL                 -> ok SCHEME HOST USERNAME PASSWORD PORT PATH N NAME VALUE ...
//                              | fail
//     PASSWORD is "-" when empty, HOST and PORT "-" when null; the query's pairs are
//     form-decoded and collapsed (first position, last value), N pairs follow.
//   encode SCHEME HOST USERNAME PASSWORD PORT PATH N NAME VALUE ...
//                             -> ok URL | fail
//     Sets the parts on "protoctl://localhost/" with the standard's own setters: scheme,
//     hostname (a bare IPv6 address in brackets), username, password, port, pathname, then
//     the form-encoded query. A host of "-" removes the host.
const readline = require("node:readline");
const whatwg = require("whatwg-url");

const text = (hex) => (hex === "-" ? null : Buffer.from(hex, "hex").toString("utf8"));
const hex = (s) => (s === null ? "-" : Buffer.from(s, "utf8").toString("hex"));

function parse(fields) {
  const url = whatwg.basicURLParse(text(fields[0]));
  if (url === null) {
    return "fail";
  }
  const pairs = new Map();
  // The constructor drops one leading "?", which belongs to the query here.
  for (const [name, value] of new whatwg.URLSearchParams(`?${url.query ?? ""}`)) {
    pairs.set(name, value);
  }
  const out = [
    "ok",
    hex(url.scheme),
    url.host === null ? "-" : hex(whatwg.serializeHost(url.host)),
    hex(url.username),
    url.password === "" ? "-" : hex(url.password),
    url.port === null ? "-" : String(url.port),
    hex(whatwg.serializePath(url)),
    String(pairs.size)
  ];
  for (const [name, value] of pairs) {
    out.push(hex(name), hex(value));
  }
  return out.join(" ");
}

function encode(fields) {
  const [scheme, host, username, password, , path] = fields.slice(0, 6).map(text);
  const port = fields[4] === "-" ? null : fields[4];
  const url = whatwg.basicURLParse("protoctl://localhost/");
  if (whatwg.basicURLParse(`${scheme}:`, { url, stateOverride: "scheme start" }) === null) {
    return "fail";
  }
  if (host === null) {
    url.host = null;
  } else {
    const hostname = host.includes(":") && !host.startsWith("[") ? `[${host}]` : host;
    if (whatwg.basicURLParse(hostname, { url, stateOverride: "hostname" }) === null) {
      return "fail";
    }
    if (whatwg.cannotHaveAUsernamePasswordPort(url)) {
      return "fail";
    }
    whatwg.setTheUsername(url, username);
    whatwg.setThePassword(url, password ?? "");
    if (port !== null && whatwg.basicURLParse(port, { url, stateOverride: "port" }) === null) {
      return "fail";
    }
  }
  url.path = [];
  whatwg.basicURLParse(path, { url, stateOverride: "path start" });
  const count = Number(fields[6]);
  const params = new whatwg.URLSearchParams();
  for (let i = 0; i < count; ++i) {
    params.append(text(fields[7 + 2 * i]), text(fields[8 + 2 * i]));
  }
  url.query = count === 0 ? null : params.toString();
  return `ok ${hex(whatwg.serializeURL(url, true))}`;
}

const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
lines.on("line", (line) => {
  const [op, ...fields] = line.split(" ");
  process.stdout.write(`${op === "parse" ? parse(fields) : encode(fields)}\n`);
});
