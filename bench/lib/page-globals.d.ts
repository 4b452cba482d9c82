// The answer view's test page (web/testing/answersHarness.tsx) declares its handle for the page's
// own type check; the benches that drive it read it untyped.
interface Window {
  __answers: any;
}
