"""Prints the one-line summary of a test run and sets the exit status."""
import glob
import os
import sys
import xml.etree.ElementTree as ET

results = sys.argv[1]
passed = failed = skipped = 0
for path in sorted(glob.glob(os.path.join(results, '*.xml'))):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError:
        failed += 1
        continue
    suites = [root] if root.tag == 'testsuite' else root.findall('testsuite')
    for suite in suites:
        for case in suite.iter('testcase'):
            if case.find('failure') is not None or case.find('error') is not None:
                failed += 1
            elif case.find('skipped') is not None or case.get('result') == 'skipped':
                skipped += 1
            else:
                passed += 1
failed_steps = []
steps_file = os.path.join(results, 'steps')
if os.path.exists(steps_file):
    for line in open(steps_file):
        if line.startswith('FAILED'):
            failed_steps.append(line.split(None, 1)[1].strip())
failed += len(failed_steps)
print('SUMMARY: %d passed, %d failed, %d skipped%s' % (
    passed, failed, skipped, ' (failed steps: %s)' % ', '.join(failed_steps) if failed_steps else ''))
sys.exit(1 if failed else 0)
