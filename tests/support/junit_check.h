#pragma once

#include <QByteArray>
#include <QStringList>

namespace orvane::test {

/**
 * Checks a JUnit XML document against the structure CI systems read (the common JUnit schema:
 * testsuites > testsuite > testcase > failure | error | skipped | system-out | system-err, with
 * their attributes and types) and that every count attribute agrees with the elements it counts.
 * Returns what is wrong, empty when nothing is.
 */
QStringList junit_structure_errors(const QByteArray& xml);

/// The failures of one testcase, as "suite | testcase | failure message" texts, in document order.
QStringList junit_failures(const QByteArray& xml);

} // namespace orvane::test
