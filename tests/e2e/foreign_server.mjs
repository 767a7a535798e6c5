// Another loopback origin for the desktop test: a page that tries the
// bridge, and an address that redirects to it. Prints its address, then
// every path it is asked for, one per line; ends when its input closes.
import http from 'node:http';

const page = `<!doctype html><script>
  const call = (text) => window.merolin && window.merolin.call(text);
  call(JSON.stringify({ method: 'NativeStorageSet', id: 9001, key: 'e2e-key', value: 'stolen' }));
  call('e2e-foreign:' + location.href);
</script>`;

const server = http.createServer((request, response) => {
  console.log(request.url);
  if (request.url.startsWith('/moved')) {
    response.writeHead(302, { Location: '/page?via=redirect' });
    response.end();
    return;
  }
  response.writeHead(200, { 'Content-Type': 'text/html' });
  response.end(page);
});
server.listen(0, '127.0.0.1', () => console.log(`foreign: http://127.0.0.1:${server.address().port}`));
process.stdin.on('end', () => {
  server.closeAllConnections();
  server.close(() => process.exit(0));
});
process.stdin.resume();
