// The test command's run of a bench (scripts/test-bench sets TESVAR_BENCH_SMOKE=1): every stage
// once, with no warm-up, the smallest sizes and the shortest waits, so that a bench that can no
// longer start fails the suite cheaply. Its figures mean nothing.
export const SMOKE = process.env.TESVAR_BENCH_SMOKE === "1";
