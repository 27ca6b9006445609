// Run by the loader page as a worker, while the page waits for its start (web/LoaderPage.cpp):
// the browser loads its locale data for the whole page on the first date formatted in words,
// and this is that first one, off the page's thread.
try {
  new Intl.DateTimeFormat(undefined, { weekday: 'long', year: 'numeric', month: 'long', day: 'numeric' }).format(0);
} catch (err) {
  // Without Intl there is nothing to load.
}
close();
