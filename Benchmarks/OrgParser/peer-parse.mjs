// Parses one Org file with the peer parser (uniorg-parse through unified)
// and prints its throughput: node peer-parse.mjs <install-folder> <file> [seconds]
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [installDir, file, secondsArg] = process.argv.slice(2);
const budget = Number(secondsArg ?? 5) * 1000;
const require = createRequire(path.join(installDir, 'package.json'));
const resolve = (name) => pathToFileURL(require.resolve(name)).href;
const { unified } = await import(resolve('unified'));
const uniorgParse = (await import(resolve('uniorg-parse'))).default;

const text = readFileSync(file, 'utf8');
const bytes = Buffer.byteLength(text, 'utf8');
const processor = unified().use(uniorgParse);
processor.parse(text); // warm-up
let runs = 0;
const start = performance.now();
let elapsed = 0;
do {
  processor.parse(text);
  runs += 1;
  elapsed = performance.now() - start;
} while (elapsed < budget && runs < 1000);
const seconds = elapsed / 1000 / runs;
console.log(JSON.stringify({ runs, secondsPerParse: seconds, megabytesPerSecond: bytes / 1e6 / seconds }));
