# What a JUnit reader shows of a document: junitparser, the reader many CI
# tools build on, prints each suite and test case with its result, message,
# text and output (as Python literals, so every character shows), then the
# times on lines of their own ("time <who> <seconds>").
import sys

from junitparser import JUnitXml

xml = JUnitXml.fromfile(sys.argv[1])
times = []
for suite in xml:
    cases = list(suite)
    print(f"suite {suite.name!r} tests={suite.tests} failures={suite.failures} "
          f"errors={suite.errors} skipped={suite.skipped} cases={len(cases)}")
    times.append(f"time suite {suite.time}")
    for case in cases:
        results = [f"{type(r).__name__} type={r.type!r} message={r.message!r} text={r.text!r}"
                   for r in case.result] or ["passed"]
        print(f"case {case.classname}::{case.name}: {'; '.join(results)} out={case.system_out!r}")
        times.append(f"time {case.classname}::{case.name} {case.time}")
print("\n".join(times))
