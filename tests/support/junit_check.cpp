/*
 * Reads a JUnit report as a stream and collects problems as texts, going on after a structural
 * error so that one run shows as many as possible. junit_structure_errors keeps the names of the
 * open elements, checks each start tag against a rule table, and compares declared with counted
 * totals when a suite or the root closes. junit_failures is a separate pass that checks no
 * structure, so a test that needs a valid report has to call both. They share only the rule
 * table's file, no changing state.
 */
#include "junit_check.h"

#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

namespace orvane::test {

namespace {

// What one element may carry. A default-constructed Rule allows no attributes and no children.
// `integers` and `decimals` only add a format check, so a name listed there must also be in
// `required` or `optional` or it is reported as unknown.
struct Rule {
    QSet<QString> required;
    QSet<QString> optional;
    QSet<QString> children;
    QSet<QString> integers;
    QSet<QString> decimals;
};

// Splits on spaces and drops empty parts, so "" gives an empty set and not a set holding one empty
// name.
QSet<QString> set_of(const char* words)
{
    QSet<QString> set;
    for (const QString& word : QString::fromLatin1(words).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        set.insert(word);
    }
    return set;
}

const QMap<QString, Rule>& rules()
{
    // Built at the first call and only read afterwards. Looking up an unlisted element with
    // value() yields an empty Rule, which the checks below rely on.
    static const QMap<QString, Rule> table = {
        {QStringLiteral("testsuites"),
         {set_of(""),
          set_of("name time tests failures disabled errors"),
          set_of("testsuite"),
          set_of("tests failures disabled errors"),
          set_of("time")}},
        {QStringLiteral("testsuite"),
         {set_of("name tests"),
          set_of("failures errors skipped disabled time timestamp hostname id package file log url version group"),
          set_of("properties testcase system-out system-err"),
          set_of("tests failures errors skipped disabled"),
          set_of("time")}},
        {QStringLiteral("properties"), {set_of(""), set_of(""), set_of("property"), set_of(""), set_of("")}},
        {QStringLiteral("property"), {set_of("name value"), set_of(""), set_of(""), set_of(""), set_of("")}},
        {QStringLiteral("testcase"),
         {set_of("name"),
          set_of("classname assertions time status file line"),
          set_of("skipped error failure system-out system-err"),
          set_of("assertions"),
          set_of("time")}},
        {QStringLiteral("failure"), {set_of(""), set_of("message type"), set_of(""), set_of(""), set_of("")}},
        {QStringLiteral("error"), {set_of(""), set_of("message type"), set_of(""), set_of(""), set_of("")}},
        {QStringLiteral("skipped"), {set_of(""), set_of("message"), set_of(""), set_of(""), set_of("")}},
        {QStringLiteral("system-out"), Rule{}},
        {QStringLiteral("system-err"), Rule{}},
    };
    return table;
}

struct Counts {
    int tests = 0;
    int failures = 0;
    int errors = 0;
};

} // namespace

QStringList junit_structure_errors(const QByteArray& xml)
{
    QStringList errors;
    QXmlStreamReader reader(xml);
    // Names of the open elements, outermost first; the last one is the parent of the element being
    // read.
    QStringList path;
    // Counts of the testsuites element and of the current testsuite, and their declared values.
    Counts whole;
    Counts suite;
    // Kept from the start tag because the counts are complete only at the end tag, where the
    // reader no longer offers these attributes.
    QXmlStreamAttributes whole_attributes;
    QXmlStreamAttributes suite_attributes;
    static const QRegularExpression integer(QStringLiteral("^[0-9]+$"));
    // Accepts "3" and "0.25" but not ".5", "1e-3" or a negative number.
    static const QRegularExpression decimal(QStringLiteral("^[0-9]+(\\.[0-9]+)?$"));
    auto check_counts = [&errors](const QString& where, const QXmlStreamAttributes& attributes, const Counts& counted) {
        const std::pair<const char*, int> pairs[] = {
            {"tests", counted.tests}, {"failures", counted.failures}, {"errors", counted.errors}};
        for (const auto& [name, value] : pairs) {
            const QString key = QString::fromLatin1(name);
            // A count that is not declared is no error. With tests="3" and two testcase elements,
            // the report says tests="3" but 2 counted.
            if (attributes.hasAttribute(key) && attributes.value(key).toInt() != value) {
                errors << QStringLiteral("%1: %2=\"%3\" but %4 counted")
                              .arg(where, key, attributes.value(key).toString())
                              .arg(value);
            }
        }
    };
    // Malformed XML also ends this loop, and the errors found up to that point are kept.
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QString name = reader.name().toString();
            // The element is not on the path yet, so its name is added here, as in
            // "testsuites/testsuite/testcase".
            const QString where = (path + QStringList{name}).join(QLatin1Char('/'));
            // An empty path means this is the root. Otherwise the parent's rule decides, and a
            // parent without a rule allows no children, so everything directly inside an unknown
            // element is reported too.
            if (path.isEmpty() && name != QLatin1String("testsuites")) {
                errors << QStringLiteral("the root element is %1, not testsuites").arg(name);
            } else if (!path.isEmpty() && !rules().value(path.last()).children.contains(name)) {
                errors << QStringLiteral("%1: not allowed inside %2").arg(where, path.last());
            }
            const Rule rule = rules().value(name);
            const QXmlStreamAttributes attributes = reader.attributes();
            for (const QString& required : rule.required) {
                // An empty value counts as missing: name="" on a testcase is an error.
                if (!attributes.hasAttribute(required) || attributes.value(required).isEmpty()) {
                    errors << QStringLiteral("%1: attribute %2 is missing").arg(where, required);
                }
            }
            for (const auto& attribute : attributes) {
                const QString key = attribute.name().toString();
                const QString value = attribute.value().toString();
                if (!rule.required.contains(key) && !rule.optional.contains(key)) {
                    errors << QStringLiteral("%1: unknown attribute %2").arg(where, key);
                }
                if (rule.integers.contains(key) && !integer.match(value).hasMatch()) {
                    errors << QStringLiteral("%1: %2=\"%3\" is not a whole number").arg(where, key, value);
                }
                if (rule.decimals.contains(key) && !decimal.match(value).hasMatch()) {
                    errors << QStringLiteral("%1: %2=\"%3\" is not a decimal").arg(where, key, value);
                }
            }
            if (name == QLatin1String("testsuites")) {
                whole_attributes = attributes;
            } else if (name == QLatin1String("testsuite")) {
                // Starts again for each testsuite, while `whole` keeps adding up across all of
                // them.
                suite = Counts{};
                suite_attributes = attributes;
            } else if (name == QLatin1String("testcase")) {
                ++suite.tests;
                ++whole.tests;
            } else if (name == QLatin1String("failure") && path.endsWith(QStringLiteral("testcase"))) {
                // Elements are counted, not failed testcases: one testcase with two failure
                // elements adds 2 here and 1 to `tests`.
                ++suite.failures;
                ++whole.failures;
            } else if (name == QLatin1String("error") && path.endsWith(QStringLiteral("testcase"))) {
                ++suite.errors;
                ++whole.errors;
            }
            // Pushed only now, because the checks above need the parent as the last entry.
            path << name;
        } else if (token == QXmlStreamReader::EndElement) {
            // Cannot run on an empty list: the reader reports an end element only for one that was
            // opened, and a stray closing tag is a parse error.
            const QString name = path.takeLast();
            if (name == QLatin1String("testsuite")) {
                check_counts(QStringLiteral("testsuite %1").arg(suite_attributes.value(QLatin1String("name")).toString()),
                             suite_attributes, suite);
            } else if (name == QLatin1String("testsuites")) {
                check_counts(QStringLiteral("testsuites"), whole_attributes, whole);
            }
        }
    }
    // In a truncated document the open elements never closed, so their counts were not compared
    // and this entry is what reveals the problem.
    if (reader.hasError()) {
        errors << QStringLiteral("not well-formed XML: %1 (line %2)").arg(reader.errorString()).arg(reader.lineNumber());
    }
    return errors;
}

// Remembers the latest suite and testcase names and joins them to each failure that follows. On
// malformed input it returns what it found before the error, without a sign that the rest was
// lost.
QStringList junit_failures(const QByteArray& xml)
{
    QStringList failures;
    QXmlStreamReader reader(xml);
    QString suite;
    QString testcase;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        if (reader.name() == QLatin1String("testsuite")) {
            suite = reader.attributes().value(QLatin1String("name")).toString();
        } else if (reader.name() == QLatin1String("testcase")) {
            testcase = reader.attributes().value(QLatin1String("name")).toString();
        } else if (reader.name() == QLatin1String("failure")) {
            // All three texts are put in by one arg() call, so a "%1" inside a failure message
            // stays as it is. A failure without a message leaves the last part empty.
            failures << QStringLiteral("%1 | %2 | %3").arg(suite, testcase, reader.attributes().value(QLatin1String("message")).toString());
        }
    }
    return failures;
}

} // namespace orvane::test
