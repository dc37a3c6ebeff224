// Proxy auto-configuration: the helpers scripts are written against, hostile scripts, and a
// request whose script, fetched from a loopback server or a file, sends it through a loopback
// proxy. No name is ever looked up: the resolver is the test's.
#include "HTTP/KPHTTPRequest.h"
#include "HTTP/KPProxyScriptMemory.h"
#include "Platform/HTTPStream/ProxyAutoConfig.h"
#include "Platform/HTTPStream/SystemProxies.h"
#include "Support/HTTPTestServer.h"
#include "Support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <atomic>
#include <sys/resource.h>
#include <gtest/gtest.h>

using platform::HTTPProxySettings;
using platform::ProxyAutoConfig;
using testsupport::HTTPTestProxy;
using testsupport::HTTPTestRequest;
using testsupport::HTTPTestResponse;
using testsupport::HTTPTestServer;

namespace {

struct TestResolver {
    TestResolver()
    {
        ProxyAutoConfig::setResolver([](const QString& host) -> std::optional<QString> {
            if (host == QLatin1String("intranet.example.test"))
                return QStringLiteral("10.1.2.3");
            return std::nullopt;
        });
    }
    ~TestResolver() { ProxyAutoConfig::setResolver({}); }
};

// Runs body as FindProxyForURL's and answers its text (or the error's).
QString run(const QString& body, const QString& url = QStringLiteral("http://www.example.test/a?b"))
{
    const auto answer = ProxyAutoConfig::evaluate(
        QStringLiteral("function FindProxyForURL(url, host) { %1 }").arg(body), QUrl(url));
    return answer ? *answer : QStringLiteral("error: ") + answer.error().message;
}

QString pacFor(quint16 proxyPort)
{
    return QStringLiteral("function FindProxyForURL(url, host) {\n"
                          "  if (shExpMatch(host, '*.invalid')) return 'PROXY 127.0.0.1:%1; DIRECT';\n"
                          "  return 'DIRECT';\n"
                          "}\n")
        .arg(proxyPort);
}

} // namespace

TEST(ProxyAutoConfigTest, HelpersAnswerAsDocumented)
{
    TestResolver resolver;
    EXPECT_EQ(run(QStringLiteral("return [isPlainHostName('www'), isPlainHostName('www.a.b'),"
                                 " dnsDomainIs('www.example.test', '.example.test'), dnsDomainIs('www', '.example.test'),"
                                 " localHostOrDomainIs('www', 'www.example.test'), localHostOrDomainIs('www.example.test', 'www.example.test'),"
                                 " localHostOrDomainIs('www.other.test', 'www.example.test'), localHostOrDomainIs('ww', 'www.example.test'),"
                                 " dnsDomainLevels('www'), dnsDomainLevels('www.example.test')].join(',');")),
              QStringLiteral("true,false,true,false,true,true,false,false,0,2"));
    // Glob characters only: a dot is a dot, brackets and slashes are plain text.
    EXPECT_EQ(run(QStringLiteral("return [shExpMatch('www.example.test', '*.example.test'),"
                                 " shExpMatch('wwwXexample.test', 'www.example.test'), shExpMatch('a/b[1]', 'a/b[?]'),"
                                 " shExpMatch('http://x/y.pac', '*/y.*'), shExpMatch('abc', 'a?'), shExpMatch(url, '*a?b')].join(',');")),
              QStringLiteral("true,false,true,true,false,true"));
    EXPECT_EQ(run(QStringLiteral("return [dnsResolve('intranet.example.test'), dnsResolve('nowhere.test'), dnsResolve('192.168.7.1'),"
                                 " isResolvable('intranet.example.test'), isResolvable('nowhere.test'),"
                                 " isInNet('intranet.example.test', '10.0.0.0', '255.0.0.0'), isInNet('10.1.2.3', '10.1.3.0', '255.255.255.0'),"
                                 " isInNet('nowhere.test', '0.0.0.0', '0.0.0.0'), isInNet('10.1.2.3', '10.1.2.0', 'bad')].join(',');")),
              QStringLiteral("10.1.2.3,,192.168.7.1,true,false,true,false,false,false"));
    EXPECT_FALSE(run(QStringLiteral("return myIpAddress();")).startsWith(QLatin1String("error")));

    // Calendar helpers against the clock now, in UTC; none of them close to a boundary.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    static const char* const days[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    static const char* const months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const int weekday = now.date().dayOfWeek() % 7;
    const int month = now.date().month() - 1;
    const QString today = QString::fromLatin1(days[weekday]), tomorrow = QString::fromLatin1(days[(weekday + 1) % 7]);
    const QString thisMonth = QString::fromLatin1(months[month]), nextMonth = QString::fromLatin1(months[(month + 1) % 12]);
    const int year = now.date().year();
    EXPECT_EQ(run(QStringLiteral("return [weekdayRange('%1', 'GMT'), weekdayRange('%2', 'GMT'), weekdayRange('%2', '%1', 'GMT'),"
                                 " dateRange(%3, 'GMT'), dateRange(%4, 'GMT'), dateRange('%5', 'GMT'), dateRange('%6', '%5', 'GMT'),"
                                 " dateRange('%6', '%6', 'GMT'), dateRange('%5', %3, '%5', %3, 'GMT'), dateRange(1, 31, 'GMT'),"
                                 " timeRange(0, 24, 'GMT'), timeRange(0, 0, 0, 23, 59, 59, 'GMT'), dateRange(), weekdayRange('XYZ')].join(',');")
                      .arg(today, tomorrow)
                      .arg(year)
                      .arg(year + 1)
                      .arg(thisMonth, nextMonth)),
              QStringLiteral("true,false,true,true,false,true,true,false,true,true,true,true,false,false"));
}

TEST(ProxyAutoConfigTest, HostileScriptsEndWithAnErrorAndNoProxy)
{
    ProxyAutoConfig::Limits quick;
    quick.time = std::chrono::milliseconds(300);
    const QUrl url(QStringLiteral("http://www.example.test/"));
    QElapsedTimer timer;
    timer.start();
    for (const char* looping : {"while (true) {}", "function FindProxyForURL(u, h) { for (;;) {} }",
                                "function FindProxyForURL(u, h) { var s = 'x'; while (true) s += s; }"}) {
        const auto answer = ProxyAutoConfig::evaluate(QString::fromLatin1(looping), url, quick);
        ASSERT_FALSE(answer.has_value()) << looping;
        EXPECT_TRUE(answer.error().code == 5 || answer.error().code == 6) << answer.error().message.toStdString();
    }
    EXPECT_LT(timer.elapsed(), 20000); // stopped, not run to the end of time

    const auto code = [&](const QString& script) {
        const auto answer = ProxyAutoConfig::evaluate(script, url);
        return answer ? 0 : answer.error().code;
    };
    EXPECT_EQ(code(QStringLiteral("function FindProxyForURL(u, h) { return 'DIRECT' ")), 3);
    EXPECT_EQ(code(QStringLiteral("var x = 1;")), 4);
    EXPECT_EQ(code(QStringLiteral("function FindProxyForURL(u, h) { throw new Error('no'); }")), 6);
    EXPECT_EQ(code(QStringLiteral("function FindProxyForURL(u, h) { return 42; }")), 7);
    EXPECT_EQ(code(QStringLiteral("function FindProxyForURL(u, h) { return 'PROXY a:1; '.repeat(100000); }")), 8);
    EXPECT_EQ(code(QString(2 * 1024 * 1024, QLatin1Char(' '))), 1);
    // The script cannot reach anything but its helpers.
    EXPECT_EQ(code(QStringLiteral("function FindProxyForURL(u, h) { return typeof Qt + typeof XMLHttpRequest; }")), 0);
    EXPECT_EQ(*ProxyAutoConfig::evaluate(QStringLiteral("function FindProxyForURL(u, h) { return typeof Qt + typeof XMLHttpRequest; }"), url),
              QStringLiteral("undefinedundefined"));
    // Credentials in the URL are not the script's business.
    EXPECT_EQ(run(QStringLiteral("return url;"), QStringLiteral("http://pat:secret@www.example.test/x")),
              QStringLiteral("http://www.example.test/x"));
}

TEST(ProxyAutoConfigTest, AnswersBecomeSettingsAndUnusableEntriesAreSkipped)
{
    const auto entries = ProxyAutoConfig::parseAnswer(
        QStringLiteral(" proxy  10.0.0.1:3128 ; HTTPS secure:443; SOCKS 10.0.0.2; PROXY bad:99999; PROXY a b;"
                       " PROXY user@host:1; SOCKS5 [::1]:1080; DIRECT; DIRECT x;;"));
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].type, HTTPProxySettings::Type::HTTP);
    EXPECT_EQ(entries[0].host, QStringLiteral("10.0.0.1"));
    EXPECT_EQ(entries[0].port, 3128);
    EXPECT_EQ(entries[1].type, HTTPProxySettings::Type::SOCKS);
    EXPECT_EQ(entries[1].port, 1080);
    EXPECT_EQ(entries[2].host, QStringLiteral("::1"));
    EXPECT_EQ(entries[3].type, HTTPProxySettings::Type::None);
    EXPECT_TRUE(ProxyAutoConfig::parseAnswer(QStringLiteral("garbage")).isEmpty());
}

TEST(ProxyAutoConfigTest, ARequestGoesThroughTheProxyItsScriptPicks)
{
    HTTPTestProxy proxy(HTTPTestProxy::Kind::HTTP);
    std::atomic<bool> release{false};
    HTTPTestServer scripts([&](const HTTPTestRequest& r) {
        if (r.target == "/slow.pac") {
            // Held until the test has looked at the queue while the script is being fetched.
            for (int i = 0; i < 1000 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (r.target == "/missing.pac")
            return HTTPTestResponse::make(404, "no");
        return HTTPTestResponse::make(200, pacFor(proxy.port()).toUtf8(),
                                      {{"Content-Type", "application/x-ns-proxy-autoconfig"}});
    });
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(scripts.port());

    // Asynchronously, through the queue, with the script's own slot while it is fetched.
    auto request = KPHTTPRequest::requestWithURL(QUrl(QStringLiteral("http://server.invalid/by-script")));
    request->setPACurl(QUrl(base + QStringLiteral("/slow.pac")));
    std::atomic<bool> ended{false};
    request->setCompletionBlock([&] { ended = true; });
    request->setFailedBlock([&] { ended = true; });
    const int limit = KPHTTPRequest::sharedQueue().maxConcurrentOperationCount();
    request->startAsynchronous();
    EXPECT_TRUE(testsupport::spinUntil([&] { return KPHTTPRequest::sharedQueue().maxConcurrentOperationCount() == limit + 1; }));
    release = true;
    ASSERT_TRUE(testsupport::spinUntil([&] { return ended.load(); }));
    ASSERT_FALSE(request->error()) << request->error()->message.toStdString();
    EXPECT_EQ(request->responseString(), QStringLiteral("proxied GET http://server.invalid/by-script HTTP/1.1"));
    EXPECT_EQ(request->proxyHost(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(KPHTTPRequest::sharedQueue().maxConcurrentOperationCount(), limit);

    // Synchronously, from a file.
    const QString file = testsupport::makeTempDir(QStringLiteral("pac")) + QStringLiteral("/proxy.pac");
    testsupport::writeFile(file, pacFor(proxy.port()).toUtf8());
    auto fromFile = KPHTTPRequest::requestWithURL(QUrl(QStringLiteral("http://server.invalid/by-file")));
    fromFile->setPACurl(QUrl::fromLocalFile(file));
    fromFile->startSynchronous();
    ASSERT_FALSE(fromFile->error()) << fromFile->error()->message.toStdString();
    EXPECT_EQ(fromFile->responseString(), QStringLiteral("proxied GET http://server.invalid/by-file HTTP/1.1"));
    EXPECT_EQ(proxy.seen().size(), 2);

    // A script that cannot be fetched, read or run leaves the request without a proxy: it still
    // reaches its (loopback) server directly.
    const QString broken = testsupport::makeTempDir(QStringLiteral("pac")) + QStringLiteral("/broken.pac");
    testsupport::writeFile(broken, "function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:1' ");
    for (const QUrl& pac : {QUrl(base + QStringLiteral("/missing.pac")), QUrl::fromLocalFile(broken),
                            QUrl::fromLocalFile(file + QStringLiteral(".absent")), QUrl(QStringLiteral("ftp://127.0.0.1/x.pac"))}) {
        auto direct = KPHTTPRequest::requestWithURL(QUrl(base + QStringLiteral("/direct")));
        direct->setPACurl(pac);
        direct->startSynchronous();
        ASSERT_FALSE(direct->error()) << pac.toString().toStdString() << ": " << direct->error()->message.toStdString();
        EXPECT_EQ(direct->responseStatusCode(), 200) << pac.toString().toStdString();
        EXPECT_TRUE(direct->proxyHost().isEmpty());
    }
    EXPECT_EQ(proxy.seen().size(), 2);
}

TEST(ProxyAutoConfigTest, TheScriptTheDesktopNamesIsRunWhenTheEnvironmentNamesNoProxy)
{
    HTTPTestProxy proxy(HTTPTestProxy::Kind::HTTP);
    HTTPTestServer scripts([&](const HTTPTestRequest&) { return HTTPTestResponse::make(200, pacFor(proxy.port()).toUtf8()); });
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QDir().mkpath(config);
    testsupport::writeFile(config + QStringLiteral("/kioslaverc"),
                           QStringLiteral("[General]\nProxyType=1\n[Proxy Settings]\nProxy Config Script[$i]=http://127.0.0.1:%1/desk.pac\n"
                                          "ProxyType=2\n")
                               .arg(scripts.port())
                               .toUtf8());
    const QByteArray savedDesktop = qgetenv("XDG_CURRENT_DESKTOP"), savedProxy = qgetenv("http_proxy");
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    qunsetenv("http_proxy");
    EXPECT_EQ(platform::SystemProxies::desktopScriptURL(), QUrl(QStringLiteral("http://127.0.0.1:%1/desk.pac").arg(scripts.port())));
    auto request = KPHTTPRequest::requestWithURL(QUrl(QStringLiteral("http://server.invalid/desktop")));
    request->startSynchronous();

    // The environment's own proxy wins over the desktop's script.
    qputenv("http_proxy", "http://127.0.0.1:1");
    EXPECT_TRUE(platform::SystemProxies::desktopScriptURL().isEmpty());
    qputenv("XDG_CURRENT_DESKTOP", savedDesktop);
    if (savedProxy.isNull())
        qunsetenv("http_proxy");
    else
        qputenv("http_proxy", savedProxy);
    QFile::remove(config + QStringLiteral("/kioslaverc"));

    ASSERT_FALSE(request->error()) << request->error()->message.toStdString();
    EXPECT_EQ(request->responseString(), QStringLiteral("proxied GET http://server.invalid/desktop HTTP/1.1"));
}

TEST(ProxyAutoConfigTest, GnomesAutomaticModeNamesItsScriptThroughGsettings)
{
    // A stand-in for gsettings first on PATH: it prints what GNOME's would.
    const QString bin = testsupport::makeTempDir(QStringLiteral("bin"));
    const auto fake = [&](const QByteArray& listing) {
        testsupport::writeFile(bin + QStringLiteral("/gsettings"), "#!/bin/sh\ncat <<'EOF'\n" + listing + "EOF\n");
        QFile::setPermissions(bin + QStringLiteral("/gsettings"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    const QByteArray savedPath = qgetenv("PATH"), savedDesktop = qgetenv("XDG_CURRENT_DESKTOP"), savedProxy = qgetenv("http_proxy");
    qputenv("PATH", QFile::encodeName(bin) + ':' + savedPath);
    qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    qunsetenv("http_proxy");

    fake("org.gnome.system.proxy use-same-proxy true\n"
         "org.gnome.system.proxy autoconfig-url 'http://127.0.0.1:8/it\\'s.pac'\n"
         "org.gnome.system.proxy mode 'auto'\n");
    const QUrl automatic = platform::SystemProxies::desktopScriptURL();
    fake("org.gnome.system.proxy autoconfig-url 'http://127.0.0.1:8/x.pac'\norg.gnome.system.proxy mode 'manual'\n");
    const QUrl manual = platform::SystemProxies::desktopScriptURL();
    fake("garbage\n'auto'\n");
    const QUrl garbage = platform::SystemProxies::desktopScriptURL();

    qputenv("PATH", savedPath);
    qputenv("XDG_CURRENT_DESKTOP", savedDesktop);
    if (!savedProxy.isNull())
        qputenv("http_proxy", savedProxy);
    EXPECT_EQ(automatic, QUrl(QStringLiteral("http://127.0.0.1:8/it's.pac")));
    EXPECT_TRUE(manual.isEmpty());
    EXPECT_TRUE(garbage.isEmpty());
}

TEST(ProxyAutoConfigTest, TheHelperAnswersAsTheEngineDoesAndIsKilledWhenLate)
{
    const QUrl url(QStringLiteral("http://pat:secret@www.example.test/x"));
    const auto answer = ProxyAutoConfig::evaluateInHelper(
        QStringLiteral("function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:3128; DIRECT ' + url + ' ' + host; }"), url);
    ASSERT_TRUE(answer) << answer.error().message.toStdString();
    EXPECT_EQ(*answer, QStringLiteral("PROXY 127.0.0.1:3128; DIRECT http://www.example.test/x www.example.test"));
    const auto code = [&](const QString& script, const ProxyAutoConfig::Limits& limits = {}) {
        const auto result = ProxyAutoConfig::evaluateInHelper(script, url, limits);
        return result ? 0 : result.error().code;
    };
    EXPECT_EQ(code(QStringLiteral("function FindProxyForURL(u, h) { return 42; }")), 7);

#if !defined(FOLIVO_SANITIZED)
    // Memory past the helper's cap ends the helper, long before the script's time is up.
    EXPECT_EQ(code(QStringLiteral("function FindProxyForURL(u, h) { var a = []; for (;;) a.push('x'.repeat(1 << 22) + a.length); }")), 11);
#endif
    // Native work the engine cannot interrupt: only the kill timer ends it.
    ProxyAutoConfig::Limits quick;
    quick.time = std::chrono::milliseconds(200);
    EXPECT_EQ(code(QStringLiteral("function FindProxyForURL(u, h) { return String(/a*a*a*a*b/.test('a'.repeat(1 << 20))); }"), quick), 10);

    ProxyAutoConfig::setHelperPathForTesting(testsupport::makeTempDir(QStringLiteral("pac")) + QStringLiteral("/absent"));
    EXPECT_EQ(code(QStringLiteral("function FindProxyForURL(u, h) { return 'DIRECT'; }")), 9);
    ProxyAutoConfig::setHelperPathForTesting({});
}

// A hostile script file given to a request for a loopback server: whatever the script does,
// the request goes on without a proxy, and this process stays as it was.
TEST(ProxyAutoConfigTest, AScriptThatHogsMemoryOrNeverReturnsHoldsNeitherTheRequestNorItsProcess)
{
    HTTPTestServer server([](const HTTPTestRequest& r) { return HTTPTestResponse::make(200, "direct " + r.target); });
    const QString folder = testsupport::makeTempDir(QStringLiteral("pac"));
    const QString hog = folder + QStringLiteral("/hog.pac"), stuck = folder + QStringLiteral("/stuck.pac");
    testsupport::writeFile(hog, "function FindProxyForURL(url, host) { var a = []; for (;;) a.push(new Array(1 << 20).fill(1.5)); }");
    testsupport::writeFile(stuck, "function FindProxyForURL(url, host) { return /a*a*a*a*b/.test('a'.repeat(1 << 20)) ? 'DIRECT' : 'PROXY 127.0.0.1:1'; }");
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    QStringList scripts{stuck};
#if !defined(FOLIVO_SANITIZED) // (a sanitizer's runtime takes the address space the helper's cap would limit)
    scripts << hog;
#endif
    for (const QString& script : scripts) {
        auto request = KPHTTPRequest::requestWithURL(server.url(QStringLiteral("/plain")));
        request->setPACurl(QUrl::fromLocalFile(script));
        request->startSynchronous();
        ASSERT_FALSE(request->error()) << script.toStdString() << ": " << request->error()->message.toStdString();
        EXPECT_EQ(request->responseString(), QStringLiteral("direct /plain"));
        EXPECT_TRUE(request->proxyHost().isEmpty());
    }
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 128 * 1024) << "kilobytes this process's peak grew by";
}

// A script that runs out of its time costs that time once: requests for it that come meanwhile
// or soon after go without a proxy when that run ends, and other requests are served while it
// runs.
TEST(ProxyAutoConfigTest, AScriptThatRunsOutOfTimeIsRunOnceAndHoldsNoOtherRequest)
{
    HTTPTestServer server([](const HTTPTestRequest& r) {
        if (r.target == "/loop.pac")
            return HTTPTestResponse::make(200, "function FindProxyForURL(url, host) { for (;;) {} }");
        return HTTPTestResponse::make(200, "direct " + r.target);
    });
    // The helper behind a stand-in that notes each start and holds it until the test lets go.
    const QString folder = testsupport::makeTempDir(QStringLiteral("pac"));
    const QString runs = folder + QStringLiteral("/runs"), release = folder + QStringLiteral("/release");
    const QString wrapper = folder + QStringLiteral("/folivo-proxyscript");
    testsupport::writeFile(wrapper, QStringLiteral("#!/bin/sh\necho start >> '%1'\nwhile [ ! -e '%2' ]; do sleep 0.02; done\n"
                                                   "echo go >> '%1'\nexec '%3' \"$@\"\n")
                                        .arg(runs, release, ProxyAutoConfig::helperPath())
                                        .toUtf8());
    QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ProxyAutoConfig::setHelperPathForTesting(wrapper);
    const struct Restore {
        double remembered = KPProxyScriptMemory::failureMemorySeconds();
        ~Restore()
        {
            ProxyAutoConfig::setHelperPathForTesting({});
            KPProxyScriptMemory::setFailureMemorySeconds(remembered);
        }
    } restore;
    const auto through = [&](const QString& path) {
        auto request = KPHTTPRequest::requestWithURL(server.url(path));
        request->setPACurl(server.url(QStringLiteral("/loop.pac")));
        return request;
    };
    const auto finished = [](const std::shared_ptr<KPHTTPRequest>& r) {
        return testsupport::spinUntil([&] { return r->isFinishedRequest(); }, 60000);
    };

    std::vector<std::shared_ptr<KPHTTPRequest>> scripted{through(QStringLiteral("/first"))};
    scripted.back()->startAsynchronous();
    ASSERT_TRUE(testsupport::spinUntil([&] { return QFile::exists(runs); }, 60000));
    auto plain = KPHTTPRequest::requestWithURL(server.url(QStringLiteral("/plain")));
    plain->startAsynchronous();
    EXPECT_TRUE(finished(plain));
    testsupport::writeFile(release, {});
    for (int i = 0; i < 3; ++i) {
        scripted.push_back(through(QStringLiteral("/meanwhile%1").arg(i)));
        scripted.back()->startAsynchronous();
    }
    for (const auto& request : scripted)
        ASSERT_TRUE(finished(request)) << request->url().toString().toStdString();
    scripted.push_back(through(QStringLiteral("/after")));
    scripted.back()->startSynchronous();
    for (const auto& request : scripted) {
        ASSERT_FALSE(request->error()) << request->url().toString().toStdString() << ": " << request->error()->message.toStdString();
        EXPECT_EQ(request->responseString(), QStringLiteral("direct ") + request->url().path());
        EXPECT_TRUE(request->proxyHost().isEmpty());
    }
    EXPECT_EQ(testsupport::readFile(runs).toStdString(), "start\ngo\n")
        << "one run, which the test let go once a request without a script had been served";

    // Once the failure is forgotten the script is run again.
    KPProxyScriptMemory::setFailureMemorySeconds(0);
    auto again = through(QStringLiteral("/again"));
    again->startSynchronous();
    EXPECT_EQ(again->responseString(), QStringLiteral("direct /again"));
    EXPECT_EQ(testsupport::readFile(runs).toStdString(), "start\ngo\nstart\ngo\n");
}
