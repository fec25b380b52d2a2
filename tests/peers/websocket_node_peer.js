#!/usr/bin/env node
// WebSocket server on Node's ws package for the client tests.
//   node websocket_node_peer.js PORT SECS [N]
// It ends after SECS seconds, or once N connections have ended.
// The request path picks what the server does once a client is connected:
//   /hostile/CASE  writes one hostile frame straight to the socket
//   /close/CODE    closes with CODE and the reason "bye-CODE"
//   anything else  echoes messages
// One JSON line per connection when its TCP connection ends:
//   {"path", "closeCode" (what the client's close frame carried, or null),
//    "tcpClosed" (the client ended the TCP connection), "ms" (from the hostile
//    frame or our close to the end of the connection)}
'use strict';
const http = require('http');
const WebSocket = require('/usr/share/nodejs/ws');

const port = Number(process.argv[2]);
const secs = Number(process.argv[3]);
const expect = Number(process.argv[4] || 0);
let ended = 0;

function frame(b0, payload, b1Extra) {
  const n = payload.length;
  let head;
  if (b1Extra !== undefined) {
    head = Buffer.from([b0, b1Extra]);
  } else if (n < 126) {
    head = Buffer.from([b0, n]);
  } else {
    head = Buffer.alloc(4);
    head[0] = b0;
    head[1] = 126;
    head.writeUInt16BE(n, 2);
  }
  return Buffer.concat([head, payload]);
}

const CASES = {
  rsv1: frame(0xC1, Buffer.from('a')),
  masked: Buffer.from([0x81, 0x82, 1, 2, 3, 4, 'h'.charCodeAt(0) ^ 1, 'i'.charCodeAt(0) ^ 2]),
  bad_utf8: frame(0x81, Buffer.from([0xc3, 0x28])),
  stray_continuation: frame(0x80, Buffer.from('abc')),
  long_ping: frame(0x89, Buffer.alloc(200, 0x70)),
  fragmented_ping: frame(0x09, Buffer.from('p')),
  huge_length: Buffer.from([0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 1]),
  reserved_opcode: frame(0x83, Buffer.from('r')),
};

const server = http.createServer();
const wss = new WebSocket.Server({ server });
wss.on('connection', (ws, req) => {
  const path = req.url;
  const sock = req.socket;
  const rec = { path, closeCode: null, tcpClosed: false, ms: null };
  let t0 = Date.now();
  ws.on('close', (code) => { rec.closeCode = code; });
  ws.on('error', () => {});
  sock.on('end', () => { rec.tcpClosed = true; });
  sock.on('close', () => {
    rec.ms = Date.now() - t0;
    process.stdout.write(JSON.stringify(rec) + '\n');
    if (expect > 0 && ++ended >= expect) process.exit(0);
  });
  ws.on('message', (data, isBinary) => {
    if (!path.startsWith('/hostile/') && !path.startsWith('/close/')) ws.send(data, { binary: isBinary });
  });
  if (path.startsWith('/hostile/')) {
    const bytes = CASES[path.slice(9)];
    t0 = Date.now();
    if (bytes) sock.write(bytes);
  } else if (path.startsWith('/close/')) {
    const code = Number(path.slice(7));
    // A message first, so the client is surely reading when the close comes.
    ws.send('before-close', () => {
      t0 = Date.now();
      ws.close(code, 'bye-' + code);
    });
  }
});
server.listen(port, '127.0.0.1', () => process.stdout.write('ready\n'));
setTimeout(() => process.exit(0), secs * 1000);
