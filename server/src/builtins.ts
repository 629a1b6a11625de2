// Node's modules whose ES module namespace costs memory: building it reads every export, and
// their lazy ones load code the server never runs (node:http's WebSocket brings the whole fetch
// client, about 12 MiB resident; node:fs's promises about 3 MiB). Taken as plain objects instead.
export const fs = process.getBuiltinModule('node:fs');
export const http = process.getBuiltinModule('node:http');
