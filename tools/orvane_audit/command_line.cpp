/*
 * Turns the command line into a checked RunOptions, or into one error message and false.
 * parse_arguments registers the names in FLAGS and VALUED with a QCommandLineParser, but lets
 * refused_argument scan the raw arguments first, so that unknown names and missing values are
 * reported in the runner's own words. It then copies the values over, checking ranges and fixed
 * words one by one. Last come the rules on which options go together, in an order that matters:
 * help and version, login, a list of sites, and finally a single URL or the demo.
 */
#include "audit_runner.h"

#include "findings.h"
#include "site_list.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <optional>

namespace orvane::audit {

namespace {

// Writes to out after the whole text has parsed and lies within low to high, both included;
// otherwise out keeps what it had. For 1 to 10, "10" is stored, while "11", "4x" and an empty text
// give false.
bool read_int(const QString& text, int low, int high, std::optional<int>& out)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high) {
        return false;
    }
    out = value;
    return true;
}

/// The options without a value, then those with one; "--name=value" and "--name value" are the same.
const char* const FLAGS[] = {"help",         "version", "demo",  "verbose", "ignore-robots",
                             "robots-check", "sync",    "login", "resume"};
// Both lists feed the parser's registration and refused_argument alike. A name belongs in one list
// alone: being in this one is what makes the scan take the following argument as its value.
const char* const VALUED[] = {"mode",          "concurrency", "timeout-ms", "user-agent", "chromium",
                              "chromium-flag", "fail-on",     "format",     "output",     "sites",
                              "out",           "shard",       "shards"};

bool is_valued(const QString& name)
{
    for (const char* option : VALUED) {
        if (name == QLatin1String(option)) {
            return true;
        }
    }
    return false;
}

bool is_known(const QString& name)
{
    for (const char* option : FLAGS) {
        if (name == QLatin1String(option)) {
            return true;
        }
    }
    return is_valued(name);
}

/**
 * The first argument the runner refuses, in its own words: one that names no option (a single-dash
 * word too, which the parser would read as a long option), an option without its value, or a value
 * given to an option that takes none. The parser's own texts are worded differently, and scripts rely
 * on these.
 */
std::optional<QString> refused_argument(const QStringList& arguments)
{
    // Starts at 1 because the program name comes first.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Words without a dash are left for the parser to collect as positional arguments. "-h" is
        // the one short form let through.
        if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-h")) {
            continue;
        }
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        // Cuts "--mode=full" at index 6 into "--mode", from which the name "mode" follows. The
        // test for more than 2 keeps "--=x" whole, as there is no name before its equals sign.
        const QString spelled =
            equals > 2 && argument.startsWith(QLatin1String("--")) ? argument.left(equals) : argument;
        // A single-dash word gets an empty name, which is in neither list, so "-mode" is refused
        // as unknown.
        const QString name = spelled.startsWith(QLatin1String("--")) ? spelled.mid(2) : QString();
        if (!is_known(name)) {
            return QStringLiteral("unknown option %1").arg(spelled);
        }
        if (is_valued(name)) {
            // Equal sizes mean nothing was cut off, so the value has to be the next argument.
            // "--mode=" does count as having a value, an empty one.
            if (spelled.size() == argument.size()) {
                if (i + 1 >= arguments.size()) {
                    return spelled + QStringLiteral(" needs a value");
                }
                // Steps over the value, so that one starting with a dash is not judged as an
                // option, as in "--chromium-flag --headless".
                ++i;
            }
        } else if (spelled.size() != argument.size()) {
            return QStringLiteral("%1 takes no value").arg(spelled);
        }
    }
    return std::nullopt;
}

} // namespace

// Fields whose option is absent mostly keep what the caller passed in, so options should arrive
// freshly constructed. On false some fields may already be filled and error holds the reason; the
// caller should not run with them.
bool parse_arguments(const QStringList& arguments, RunOptions& options, QString& error)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
    for (const char* name : FLAGS) {
        // "help" is already registered together with its short form "h"; the parser does not
        // accept the same name twice.
        if (QLatin1String(name) != QLatin1String("help")) {
            parser.addOption(QCommandLineOption(QString::fromLatin1(name)));
        }
    }
    for (const char* name : VALUED) {
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    }
    // Has to run before parse(), or the parser's differently worded errors would come out first.
    if (const auto refused = refused_argument(arguments)) {
        error = *refused;
        return false;
    }
    // parse() reports failure through its result, whereas process() would print the message and
    // end the program itself.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    const auto is_set = [&parser](const char* name) {
        return parser.isSet(QString::fromLatin1(name));
    };
    const auto value = [&parser](const char* name) {
        return parser.value(QString::fromLatin1(name));
    };

    options.help = is_set("help");
    options.version = is_set("version");
    options.demo = is_set("demo");
    options.verbose = is_set("verbose");
    options.ignore_robots = is_set("ignore-robots");
    options.robots_check = is_set("robots-check");
    options.sync = is_set("sync");
    options.login = is_set("login");
    options.resume = is_set("resume");
    if (is_set("mode")) {
        const QString text = value("mode");
        if (text == QLatin1String("single")) {
            options.mode = CrawlMode::SinglePage;
        } else if (text == QLatin1String("full")) {
            options.mode = CrawlMode::FullSite;
        } else {
            error = QStringLiteral("--mode must be \"single\" or \"full\", not \"%1\"").arg(text);
            return false;
        }
    }
    if (is_set("concurrency") && !read_int(value("concurrency"), 1, 10, options.concurrency)) {
        error = QStringLiteral("--concurrency must be a whole number from 1 to 10");
        return false;
    }
    if (is_set("timeout-ms") && !read_int(value("timeout-ms"), 1000, 600000, options.timeout_ms)) {
        error = QStringLiteral("--timeout-ms must be a whole number from 1000 to 600000");
        return false;
    }
    // The optional keeps an empty user agent given on purpose apart from no option at all.
    if (is_set("user-agent")) {
        options.user_agent = value("user-agent");
    }
    // An option that was not given yields an empty string here, and the later checks read empty as
    // "not given".
    options.chromium = value("chromium");
    // values() collects each occurrence in order, so the flag can be repeated; value() would
    // return just the last one.
    options.chromium_flags = parser.values(QStringLiteral("chromium-flag"));
    if (is_set("fail-on")) {
        const QString text = value("fail-on");
        // The name is checked here but stored as text. An empty fail_on therefore means that no
        // gate was asked for, since an empty name is refused.
        if (!band_from_name(text)) {
            error = QStringLiteral("--fail-on must be critical, high, medium or low, not \"%1\"").arg(text);
            return false;
        }
        options.fail_on = text;
    }
    if (is_set("format")) {
        const QString text = value("format");
        if (text == QLatin1String("jsonl")) {
            options.format = OutputFormat::jsonl;
        } else if (text == QLatin1String("junit")) {
            options.format = OutputFormat::junit;
        } else {
            error = QStringLiteral("--format must be \"jsonl\" or \"junit\", not \"%1\"").arg(text);
            return false;
        }
    }
    options.output = value("output");
    options.sites_file = value("sites");
    options.out_dir = value("out");
    options.shard = value("shard");
    // "auto" is let through before parse_shard sees it, as it has no I/N form.
    if (!options.shard.isEmpty() && options.shard != QLatin1String("auto") && !parse_shard(options.shard)) {
        error = QStringLiteral("--shard must be I/N with 0 <= I < N, or auto, not \"%1\"").arg(options.shard);
        return false;
    }
    if (is_set("shards") && !read_int(value("shards"), 1, 100000, options.shards)) {
        error = QStringLiteral("--shards must be a whole number from 1 to 100000");
        return false;
    }
    const QStringList urls = parser.positionalArguments();
    if (urls.size() > 1) {
        error = QStringLiteral("only one URL may be given");
        return false;
    }
    if (!urls.isEmpty()) {
        options.url = urls.first();
    }
    // Placed after the value checks and before the combination checks: "--help" alone needs no
    // URL, but "--help --mode x" is still refused.
    if (options.help || options.version) {
        return true;
    }
    if (options.login) {
        // Leaves before the URL is demanded, because signing in audits nothing.
        if (options.demo || options.robots_check || options.sync || !options.url.isEmpty() ||
            !options.sites_file.isEmpty()) {
            error = QStringLiteral("--login stands alone: it signs in and exits");
            return false;
        }
        return true;
    }
    if (options.sync && options.robots_check) {
        error = QStringLiteral("--sync cannot be combined with --robots-check");
        return false;
    }
    if (options.demo && options.robots_check) {
        error = QStringLiteral("--demo and --robots-check cannot be combined");
        return false;
    }
    // A list of sites takes a path of its own and returns early, so the checks below apply to
    // single runs.
    const bool batch = !options.sites_file.isEmpty();
    if (batch) {
        if (options.demo || options.robots_check || !options.url.isEmpty()) {
            error = QStringLiteral("--sites cannot be combined with a URL, --demo or --robots-check");
            return false;
        }
        if (options.out_dir.isEmpty()) {
            error = QStringLiteral("--sites needs --out DIR");
            return false;
        }
        // A count of shards has meaning just when the shard is picked automatically: "--shard 0/4
        // --shards 4" is refused, as I/N already carries its N. "--shard auto" without a count is
        // accepted.
        if (options.shards && options.shard != QLatin1String("auto")) {
            error = QStringLiteral("--shards goes with --shard auto");
            return false;
        }
        return true;
    }
    const std::pair<bool, const char*> batch_only[] = {{!options.out_dir.isEmpty(), "--out"},
                                                       {options.resume, "--resume"},
                                                       {!options.shard.isEmpty(), "--shard"},
                                                       {options.shards.has_value(), "--shards"}};
    // The message names the first offender in table order, so "--resume --out d" without a list
    // complains about --out.
    for (const auto& [given, name] : batch_only) {
        if (given) {
            error = QStringLiteral("%1 needs --sites FILE").arg(QLatin1String(name));
            return false;
        }
    }
    // The demo needs no URL, since DemoSite::apply fills in its own.
    if (!options.demo && options.url.isEmpty()) {
        error = QStringLiteral("a URL is required");
        return false;
    }
    if (!options.url.isEmpty() && !options.url.startsWith(QLatin1String("http://")) &&
        !options.url.startsWith(QLatin1String("https://"))) {
        error = QStringLiteral("the URL must start with http:// or https://");
        return false;
    }
    return true;
}

} // namespace orvane::audit
