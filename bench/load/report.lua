-- wrk summary in the lines run.sh reads back.
done = function(summary, latency, requests)
  local e = summary.errors
  local errors = e.connect + e.read + e.write + e.status + e.timeout
  io.write(string.format("requests: %d\n", summary.requests))
  io.write(string.format("requests/s: %.0f\n", summary.requests / (summary.duration / 1e6)))
  io.write(string.format("errors: %d (connect %d, read %d, write %d, non-2xx/3xx %d, timeout %d)\n",
    errors, e.connect, e.read, e.write, e.status, e.timeout))
  io.write(string.format("latency p50: %.2f ms, p99: %.2f ms\n",
    latency:percentile(50) / 1000, latency:percentile(99) / 1000))
end
