// The files inside a zip, read in the browser: the central directory at
// the zip's end names each file and where its data lies; stored data is
// taken as it is, deflated data goes through the browser's own
// DecompressionStream. No library, nothing fetched.
'use strict';

const ZipReader = (() => {
  const kEndOfDirectory = 0x06054b50, kDirectoryEntry = 0x02014b50, kLocalHeader = 0x04034b50;

  function findEndOfDirectory(view) {
    // 22 bytes, then a comment of up to 65535 bytes.
    const last = Math.max(0, view.byteLength - 22 - 65535);
    for (let at = view.byteLength - 22; at >= last; --at)
      if (view.getUint32(at, true) === kEndOfDirectory) return at;
    throw new Error('not a zip file (no central directory at its end)');
  }

  async function inflate(bytes) {
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  }

  // [{name, bytes}] for each file (not folder) in the zip, or an Error.
  async function read(buffer) {
    const view = new DataView(buffer);
    const end = findEndOfDirectory(view);
    const count = view.getUint16(end + 10, true);
    let at = view.getUint32(end + 16, true);
    const decoder = new TextDecoder();
    const files = [];
    for (let i = 0; i < count; ++i) {
      if (at + 46 > view.byteLength || view.getUint32(at, true) !== kDirectoryEntry)
        throw new Error('a damaged zip file (its directory breaks off)');
      const method = view.getUint16(at + 10, true);
      const compressedSize = view.getUint32(at + 20, true);
      const size = view.getUint32(at + 24, true);
      const nameLength = view.getUint16(at + 28, true);
      const extraLength = view.getUint16(at + 30, true);
      const commentLength = view.getUint16(at + 32, true);
      const local = view.getUint32(at + 42, true);
      const name = decoder.decode(new Uint8Array(buffer, at + 46, nameLength));
      at += 46 + nameLength + extraLength + commentLength;
      if (name.endsWith('/')) continue;
      if (local + 30 > view.byteLength || view.getUint32(local, true) !== kLocalHeader)
        throw new Error(`a damaged zip file (${name} is not where its directory says)`);
      const start = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
      if (start + compressedSize > view.byteLength)
        throw new Error(`a damaged zip file (${name} runs past its end)`);
      const stored = new Uint8Array(buffer, start, compressedSize);
      let bytes;
      if (method === 0) bytes = stored.slice();
      else if (method === 8) bytes = await inflate(stored);
      else throw new Error(`${name} is compressed in a way this page cannot read (method ${method})`);
      if (bytes.length !== size) throw new Error(`a damaged zip file (${name} unpacks to the wrong size)`);
      files.push({name, bytes});
    }
    return files;
  }

  return {read};
})();
