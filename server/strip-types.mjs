// Writes the JavaScript of one of the server's TypeScript files: its types removed and its
// imports of sibling .ts files pointed at their .js. The shipped server then runs without Node's
// TypeScript loader, which costs every start about 17 MiB of memory.
//
//   node strip-types.mjs <in.ts> <out.js>
import fs from 'node:fs';
import module from 'node:module';

process.removeAllListeners('warning');
const [input, output] = process.argv.slice(2);
const js = module
  .stripTypeScriptTypes(fs.readFileSync(input, 'utf8'), { mode: 'strip' })
  .replace(/(\bfrom\s+['"]\.\/[\w.-]+)\.ts(['"])/g, '$1.js$2');
fs.writeFileSync(output, js);
