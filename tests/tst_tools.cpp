#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include "helpercommand.h"
#include "norvoupdate.h"
#include "options.h"
#include "updatelogparser.h"

namespace {

struct ToolRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a tool as the window does: standard input an open pipe nobody writes to.
ToolRun runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments, QIODevice::ReadWrite);
    ToolRun run;
    if (!process.waitForFinished(180000)) {
        process.kill();
        process.waitForFinished();
        qWarning("%s did not end within three minutes", qPrintable(program));
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString version(const QString& package)
{
    const KivAdmin::HelperResult query = KivAdmin::runHelper(QStringLiteral("dpkg-query"),
        {QStringLiteral("-W"), QStringLiteral("-f=${db:Status-Abbrev}${Version}"), package});
    return QString::fromLatin1(query.output).simplified();
}

bool sh(const QString& command)
{
    return KivAdmin::runHelper(QStringLiteral("sh"), {QStringLiteral("-c"), command}, 120000).succeeded();
}

bool imageMounted()
{
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    return mounts.open(QIODevice::ReadOnly) && mounts.readAll().contains("/run/norvo-update/");
}

// python3's web server on a free local port, serving a folder while the object lives.
class FixtureServer final
{
public:
    FixtureServer(const QString& root, bool run)
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        m_port = probe.serverPort();
        probe.close();
        if (run)
            m_server.start(QStringLiteral("python3"),
                {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(m_port),
                    QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"),
                    root});
    }
    ~FixtureServer()
    {
        m_server.kill();
        m_server.waitForFinished();
    }
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    quint16 port() const { return m_port; }
    bool waitUntilListening() const
    {
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (socket.waitForConnected(200))
                return true;
            QThread::msleep(100);
        }
        return false;
    }

private:
    QProcess m_server;
    quint16 m_port = 0;
};

// Programs of the tests' own, first on PATH under the names they stand in for, while the object lives.
class FakePrograms final
{
public:
    explicit FakePrograms(const QList<QPair<QString, QString>>& links)
        : m_path(qgetenv("PATH"))
    {
        for (const auto& link : links)
            QFile::link(QStringLiteral(KIV_TEST_TOOLS_DIR "/") + link.second, m_folder.filePath(link.first));
        qputenv("PATH", QFile::encodeName(m_folder.path()) + ':' + m_path);
    }
    ~FakePrograms() { qputenv("PATH", m_path); }
    FakePrograms(const FakePrograms&) = delete;
    FakePrograms& operator=(const FakePrograms&) = delete;

private:
    QTemporaryDir m_folder;
    QByteArray m_path;
};

// The tool as the foreground process group of a terminal: a Ctrl-C reaches the whole group.
class GroupLeaderProcess final : public QProcess
{
protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};

} // namespace

// The update tool against real apt and dpkg, real packages, repositories and images. Runs in the
// sandbox with /usr under an overlay too, so that the packages it installs vanish with it.
class ToolsTest final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_fixtures;
    const QString m_tool = QStringLiteral(KIV_NORVO_UPDATE);

    QString fixture(const QString& name) const { return m_fixtures.filePath(name); }
    ToolRun update(const QStringList& arguments) const { return runTool(m_tool, arguments); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_fixtures.isValid());
        QVERIFY2(sh(QStringLiteral(KIV_TEST_TOOLS_DIR "/make-update-fixtures ") + m_fixtures.path()),
            "the packages, repositories and images could not be built");
        // The tool's work directories and marks stay inside the sandbox too.
        QVERIFY(QDir().mkpath(QStringLiteral("/run/norvo-update")));
        QVERIFY(sh(QStringLiteral("mount -t tmpfs norvo-update-tests /run/norvo-update")));
    }

    void init()
    {
        QVERIFY(sh(QStringLiteral(
            "dpkg --purge kiv-a kiv-b kiv-c kiv-broken kiv-slow >/dev/null 2>&1; dpkg -i %1/*.deb >/dev/null")
                       .arg(fixture(QStringLiteral("installed")))));
        QCOMPARE(version(QStringLiteral("kiv-a")), QStringLiteral("ii 1.0"));
    }

    void acceptsTheWindowsCommandLines_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        auto row = [](const char* name, const QString& line, const char* error) {
            QTest::newRow(name) << line.split(QLatin1Char(' ')) << QString::fromLatin1(error);
        };
        row("imitation", QStringLiteral("-A -T -K -k -g -m /srv/a.iso ftp://m.example/r -n"), "");
        row("application update", QStringLiteral("-g /srv/a.iso -p kiv-norvo-update"), "");
        row("configured repositories", QStringLiteral("-A -r -n"), "");
        row("switch off", QStringLiteral("-d"), "");
        row("switch on", QStringLiteral("-e"), "");
        row("no sources", QStringLiteral("-A -n"),
            "no update sources given (ISO images or repository addresses, or -r)");
        row("package name missing", QStringLiteral("-A /srv/a.iso -p"), "-p needs the name of a package");
        row("removal suffix", QStringLiteral("-A /srv/a.iso -p kiv-a-"),
            "-p needs the name of a package (lower-case letters, digits, '+', '.' and '-'), not kiv-a-");
        row("pattern", QStringLiteral("-A /srv/a.iso -p kiv-*"),
            "-p needs the name of a package (lower-case letters, digits, '+', '.' and '-'), not kiv-*");
        row("version", QStringLiteral("-A /srv/a.iso -p kiv-a=2.0"),
            "-p needs the name of a package (lower-case letters, digits, '+', '.' and '-'), not kiv-a=2.0");
        row("name with a plus", QStringLiteral("-A /srv/a.iso -p g++"), "");
        row("unknown option", QStringLiteral("-A -x /srv/a.iso"), "unknown option -x");
        row("sources with -r", QStringLiteral("-A -r /srv/a.iso"),
            "-r uses the configured repositories and takes no sources");
        row("checksums with -r", QStringLiteral("-A -r -m"),
            "-k, -g and -m apply to given sources, not to -r");
        row("switch with more", QStringLiteral("-d -A"), "-d and -e take no other argument");
    }

    void acceptsTheWindowsCommandLines()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        Options options;
        QString reason;
        QCOMPARE(parseOptions(arguments, &options, &reason), error.isEmpty());
        QCOMPARE(reason, error);
    }

    void simulationShowsThePlanAndChangesNothing()
    {
        const ToolRun run
            = update({QStringLiteral("-A"), QStringLiteral("-n"), fixture(QStringLiteral("good.iso"))});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY(run.out.contains(QStringLiteral("Обновлено 2 пакетов, установлено 1 новых пакетов")));
        QVERIFY(run.out.contains(QStringLiteral("Inst kiv-a [1.0] (2.0 ")));
        QVERIFY(run.out.contains(QStringLiteral("Inst kiv-c (1.0 ")));
        QCOMPARE(version(QStringLiteral("kiv-a")), QStringLiteral("ii 1.0"));
        QCOMPARE(version(QStringLiteral("kiv-c")), QString());
        QVERIFY(!imageMounted());
        UpdateLogParser parser;
        QCOMPARE(parser.parse(run.out), 99);
    }

    void updateUpgradesFromTheImageAndKeepsIt()
    {
        const ToolRun run
            = update({QStringLiteral("-A"), QStringLiteral("-k"), fixture(QStringLiteral("good.iso"))});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(version(QStringLiteral("kiv-a")), QStringLiteral("ii 2.0"));
        QCOMPARE(version(QStringLiteral("kiv-b")), QStringLiteral("ii 2.0"));
        QCOMPARE(version(QStringLiteral("kiv-c")), QStringLiteral("ii 1.0"));
        QVERIFY(!imageMounted());

        UpdateLogParser parser;
        int progress = 0;
        for (const QString& line : run.out.split(QLatin1Char('\n')))
            progress = parser.parse(line + QLatin1Char('\n'));
        QVERIFY2(progress >= 90, qPrintable(QString::number(progress)));

        // The archives went to the run's own cache, which is gone with it.
        QVERIFY(!QFile::exists(QStringLiteral("/var/cache/apt/archives/kiv-a_2.0_all.deb")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/var/cache/norvo-update/archives")));

        // The kept copy serves a later update without the image.
        QVERIFY(QFile::exists(
            QStringLiteral("/var/cache/norvo-update/sources/good/pool/main/kiv-a_2.0_all.deb")));
        QFile kept(QStringLiteral("/etc/apt/sources.list.d/norvo-update-kept.list"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.readAll().startsWith("deb [trusted=yes] file:/var/cache/norvo-update/sources/good "));

        QFile log(QStringLiteral("/var/log/norvo-update/norvo-update.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray entries = log.readAll();
        QVERIFY(entries.contains(
            "started: norvo-update -A -k " + QFile::encodeName(fixture(QStringLiteral("good.iso")))));
        QVERIFY(entries.trimmed().endsWith("finished: success"));
    }

    // Kept under a one-word name, listed so that apt reads the list: the system's own apt-get
    // update (and the automatic update) must keep working after -k.
    void sourcesWithBlanksAreKeptForApt_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("name");
        const QString folder = fixture(QStringLiteral("with space"));
        QTest::newRow("image") << folder + QStringLiteral("/my disc.iso") << "my_disc";
        QTest::newRow("encoded address") << QStringLiteral("file://")
                + QString::fromLatin1(QUrl::toPercentEncoding(folder, "/")) + QStringLiteral("/tree/")
                                         << "tree";
        QTest::newRow("address with a blank")
            << QStringLiteral("file://") + folder + QStringLiteral("/tree") << "tree";
    }

    void sourcesWithBlanksAreKeptForApt()
    {
        QFETCH(QString, source);
        QFETCH(QString, name);
        const QString keptList = QStringLiteral("/etc/apt/sources.list.d/norvo-update-kept.list");
        QFile::remove(keptList);
        const ToolRun run = update({QStringLiteral("-A"), QStringLiteral("-k"), source});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(version(QStringLiteral("kiv-a")), QStringLiteral("ii 2.0"));
        QFile kept(keptList);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.readAll().startsWith(
            "deb [trusted=yes] file:/var/cache/norvo-update/sources/" + name.toUtf8() + ' '));

        QTemporaryDir lists;
        QVERIFY(QDir().mkpath(lists.filePath(QStringLiteral("partial"))));
        QVERIFY(
            sh(QStringLiteral("apt-get -qq -o Dir::Etc::SourceList=%1 -o Dir::Etc::SourceParts=/nonexistent "
                              "-o Dir::State::Lists=%2 update")
                    .arg(keptList, lists.path())));
    }

    // A kept network address's login goes where only root reads it, never to the sources list.
    void keptNetworkLoginStaysPrivate()
    {
        const QString key = QStringLiteral("/etc/apt/trusted.gpg.d/kiv-tests.gpg");
        QVERIFY(QFile::copy(fixture(QStringLiteral("signing.gpg")), key));
        const auto untrust = qScopeGuard([&key] { QFile::remove(key); });
        const FixtureServer server(m_fixtures.path(), true);
        QVERIFY(server.waitUntilListening());
        const QString credentials = QStringLiteral("/etc/apt/auth.conf.d/norvo-update-kept.conf");
        const QString keptList = QStringLiteral("/etc/apt/sources.list.d/norvo-update-kept.list");
        QFile::remove(credentials);
        QFile::remove(keptList);

        const ToolRun run = update({QStringLiteral("-A"), QStringLiteral("-k"),
            QStringLiteral("http://update:secret@127.0.0.1:%1/signed").arg(server.port())});
        QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
        QCOMPARE(version(QStringLiteral("kiv-a")), QStringLiteral("ii 2.0"));
        QFile list(keptList);
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QString codename = QSettings(QStringLiteral("/etc/os-release"), QSettings::IniFormat)
                                     .value(QStringLiteral("VERSION_CODENAME"))
                                     .toString();
        QCOMPARE(QString::fromUtf8(list.readAll()),
            QStringLiteral("deb http://127.0.0.1:%1/signed %2 main\n").arg(server.port()).arg(codename));
        QFile login(credentials);
        QVERIFY(login.open(QIODevice::ReadOnly));
        QCOMPARE(login.readAll(),
            QStringLiteral("machine 127.0.0.1:%1 login update password secret\n")
                .arg(server.port())
                .toUtf8());
        QCOMPARE(login.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // The list of kept sources is written whole or not at all, and a failure is the run's failure.
    void keptListOnAFullDisk()
    {
        const QString folder = QStringLiteral("/etc/apt/sources.list.d");
        QVERIFY(sh(QStringLiteral(
            "mount -t tmpfs -o size=4k full %1 && (cat /dev/zero > %1/filler 2>/dev/null; true)")
                       .arg(folder)));
        const auto unmount = qScopeGuard([&folder] { sh(QStringLiteral("umount ") + folder); });
        const ToolRun run
            = update({QStringLiteral("-A"), QStringLiteral("-k"), fixture(QStringLiteral("good.iso"))});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QStringLiteral("cannot write %1/norvo-update-kept.list").arg(folder)),
            qPrintable(run.err));
        QVERIFY(!QFileInfo(folder + QStringLiteral("/norvo-update-kept.list")).exists());
        QFile log(QStringLiteral("/var/log/norvo-update/norvo-update.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(!log.readAll().trimmed().endsWith("finished: success"));
    }

    // os-release(5): the vendor's file stands in for a missing /etc/os-release.
    void releaseFromEitherOsReleaseFile_data()
    {
        QTest::addColumn<QStringList>("missing");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("vendor's file") << QStringList {QStringLiteral("/etc/os-release")} << 0;
        QTest::newRow("neither") << QStringList {QStringLiteral("/etc/os-release"),
            QStringLiteral("/usr/lib/os-release")}
                                 << 1;
    }

    void releaseFromEitherOsReleaseFile()
    {
        QFETCH(QStringList, missing);
        QFETCH(int, exitCode);
        for (const QString& file : missing)
            QVERIFY(QFile::rename(file, file + QStringLiteral(".away")));
        const auto putBack = qScopeGuard([&missing] {
            for (const QString& file : missing)
                QFile::rename(file + QStringLiteral(".away"), file);
        });
        const ToolRun run
            = update({QStringLiteral("-A"), QStringLiteral("-n"), fixture(QStringLiteral("good.iso"))});
        QCOMPARE(run.exitCode, exitCode);
        if (exitCode != 0)
            QVERIFY2(
                run.err.contains(QStringLiteral(
                    "this system's release is unknown: neither /etc/os-release nor /usr/lib/os-release exists")),
                qPrintable(run.err));
    }

    void latestKernelWhenTheSourcesOfferIt_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("expected");
        const QString metapackage = QStringLiteral("linux-image-")
            + QString::fromLatin1(
                KivAdmin::runHelper(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).output)
                  .trimmed();
        QTest::newRow("offered") << "good.iso" << QStringLiteral("Inst %1 (1.0 ").arg(metapackage);
        QTest::newRow("not offered")
            << "broken.iso"
            << QStringLiteral("The sources offer no %1; the kernel stays as it is.").arg(metapackage);
    }

    void latestKernelWhenTheSourcesOfferIt()
    {
        QFETCH(QString, image);
        QFETCH(QString, expected);
        const ToolRun run = update({QStringLiteral("-A"), QStringLiteral("-T"), QStringLiteral("-K"),
            fixture(image), QStringLiteral("-n")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY2(run.out.contains(expected), qPrintable(run.out));
    }

    // The program's runner drives the tool as in a real run: the log it relays, chunk by chunk as
    // it arrives, moves the progress to the end, and a failed package is reported.
    void runnerDrivesTheTool_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("update") << "good.iso" << true;
        QTest::newRow("failing package") << "broken.iso" << false;
    }

    void runnerDrivesTheTool()
    {
        QFETCH(QString, image);
        QFETCH(bool, succeeds);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(QFileInfo(m_tool).path()) + ':' + path);
        const auto restore = qScopeGuard([&path] { qputenv("PATH", path); });

        NorvoUpdate runner;
        UpdateLogParser parser;
        int progress = 0;
        int errors = 0;
        bool succeeded = false;
        QString failure;
        QString log;
        connect(&runner, &NorvoUpdate::logUpdated, this, [&](const QString& chunk) {
            log += chunk;
            progress = parser.parse(chunk);
        });
        connect(&parser, &UpdateLogParser::errorDetected, this, [&errors] { ++errors; });
        connect(&runner, &NorvoUpdate::updateSuccess, this, [&succeeded] { succeeded = true; });
        connect(&runner, &NorvoUpdate::errorMsg, this, [&failure](const QString& error) { failure = error; });
        runner.start({NorvoUpdate::Update}, {QStringLiteral("-A"), QStringLiteral("-T"), fixture(image)});
        QTRY_VERIFY_WITH_TIMEOUT(succeeded || !failure.isEmpty(), 120000);

        QVERIFY(log.startsWith(
            QStringLiteral("Update...\nCommand line: norvo-update -A -T %1\n").arg(fixture(image))));
        QCOMPARE(succeeded, succeeds);
        QCOMPARE(errors > 0, !succeeds);
        if (succeeds)
            QVERIFY2(progress >= 90, qPrintable(QString::number(progress)));
        QVERIFY(!imageMounted());
    }

    void checksumsAreVerifiedFirst_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("image");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("md5 beside the image") << "-m"
                                              << "good.iso" << 0 << "MD5 checksum of";
        QTest::newRow("md5 wrong") << "-m"
                                   << "tampered.iso" << 3 << "MD5 checksum mismatch for";
        QTest::newRow("gost under the name without .iso") << "-g"
                                                          << "good.iso" << 0 << "GOST checksum of";
        QTest::newRow("gost wrong") << "-g"
                                    << "tampered.iso" << 3 << "GOST checksum mismatch for";
        QTest::newRow("gost missing") << "-g"
                                      << "broken.iso" << 3 << "no GOST checksum file for";
    }

    void checksumsAreVerifiedFirst()
    {
        QFETCH(QString, option);
        QFETCH(QString, image);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const ToolRun run = update(
            {QStringLiteral("-A"), QStringLiteral("-T"), option, fixture(image), QStringLiteral("-n")});
        QCOMPARE(run.exitCode, exitCode);
        const QString output = run.out + run.err;
        QVERIFY2(output.contains(message), qPrintable(output));
        // A bad image is never mounted, let alone used.
        QCOMPARE(run.out.contains(QStringLiteral("Source ")), exitCode == 0);
    }

    void onlyTheNamedPackageFromARepositoryAddress()
    {
        // As the window updates its own package: no -A, standard input a pipe.
        const ToolRun run = update({QStringLiteral("file://") + fixture(QStringLiteral("repo")),
            QStringLiteral("-p"), QStringLiteral("kiv-a")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(version(QStringLiteral("kiv-a")), QStringLiteral("ii 2.0"));
        QCOMPARE(version(QStringLiteral("kiv-b")), QStringLiteral("ii 1.0"));
    }

    // Found over http, for this system's release only, and refused because they are not signed:
    // only local sources are trusted as they are. A dead server is told as such, at once. The
    // log is root's, and no password is shown or logged.
    void networkRepositoriesOfThisReleaseOnly_data()
    {
        const QString codename = QSettings(QStringLiteral("/etc/os-release"), QSettings::IniFormat)
                                     .value(QStringLiteral("VERSION_CODENAME"))
                                     .toString();
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("serverRuns");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("suite of this system")
            << "repo/" << true
            << QStringList {QStringLiteral("Source %1: ") + codename + QStringLiteral(" main\n")};
        QTest::newRow("mirror of two releases")
            << "mirror" << true
            << QStringList {QStringLiteral("Source %1: ") + codename + QStringLiteral(" main\n"),
                   QStringLiteral("Skipped at %1, not for this system's release ") + codename
                       + QStringLiteral(": sid (sid)\n")};
        QTest::newRow("no server") << "repo" << false
                                   << QStringList {QStringLiteral(
                                          "the server of %1 could not be reached: Could not connect to")};
    }

    void networkRepositoriesOfThisReleaseOnly()
    {
        QFETCH(QString, path);
        QFETCH(bool, serverRuns);
        QFETCH(QStringList, expected);
        // No server: a free port nobody listens on.
        const FixtureServer server(m_fixtures.path(), serverRuns);
        const QString port = QString::number(server.port());
        if (serverRuns)
            QVERIFY(server.waitUntilListening());

        // With a login, shown and logged without its password.
        const QString shown = QStringLiteral("http://update@127.0.0.1:%1/%2").arg(port, path);
        const QString address
            = QString(shown).replace(QLatin1String("update@"), QLatin1String("update:secret@"));
        QElapsedTimer clock;
        clock.start();
        const ToolRun run = update({QStringLiteral("-A"), QStringLiteral("-n"), address});
        const QString output = run.out + run.err;
        for (const QString& text : expected)
            QVERIFY2(output.contains(text.arg(shown)), qPrintable(output));
        QVERIFY(!output.contains(QLatin1String("secret")));
        QFile log(QStringLiteral("/var/log/norvo-update/norvo-update.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(!log.readAll().contains("secret"));
        QCOMPARE(
            log.permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::WriteGroup),
            QFileDevice::Permissions());
        QCOMPARE(output.count(QStringLiteral("Source ")), serverRuns ? 1 : 0);
        QCOMPARE(run.exitCode, 1);
        if (serverRuns)
            QVERIFY(run.err.contains(QStringLiteral("the package lists of the sources could not be read")));
        else
            QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        // apt's word for a failed probe, not the digits of a port in an address.
        static const QRegularExpression notFound(QStringLiteral("(^|\\s)404\\s"));
        QVERIFY2(!run.err.contains(notFound), "a failed probe was shown");
    }

    // A failed maintainer script fails its run, and does not block the run that brings the fix.
    void failingPostinstFailsTheRunUntilItsFix()
    {
        const QStringList broken {QStringLiteral("-A"), fixture(QStringLiteral("broken.iso"))};
        const ToolRun refused = update(broken);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains(
                     QStringLiteral("none of the sources holds the distribution's main repository")),
            qPrintable(refused.err));
        QCOMPARE(version(QStringLiteral("kiv-broken")), QStringLiteral("ii 1.0"));

        const ToolRun run = update(QStringList {QStringLiteral("-T")} + broken);
        QCOMPARE(run.exitCode, 1);
        // apt reports the failed dpkg on standard error; the window reads both streams.
        QVERIFY(run.err.contains(QStringLiteral("returned an error code")));
        UpdateLogParser parser;
        int errors = 0;
        connect(&parser, &UpdateLogParser::errorDetected, this, [&errors] { ++errors; });
        parser.parse(run.out + run.err);
        QCOMPARE(errors, 1);
        QVERIFY(!imageMounted());
        QCOMPARE(version(QStringLiteral("kiv-broken")), QStringLiteral("iF 2.0"));

        const ToolRun fix = update({QStringLiteral("-A"), QStringLiteral("-T"),
            QStringLiteral("file://") + fixture(QStringLiteral("fixed"))});
        QVERIFY2(fix.exitCode == 0, qPrintable(fix.err));
        QVERIFY(
            fix.err.contains(QStringLiteral("warning: dpkg could not finish an earlier interrupted run")));
        QCOMPARE(version(QStringLiteral("kiv-broken")), QStringLiteral("ii 2.1"));
    }

    void interruptedDpkgIsRecoveredFirst()
    {
        QVERIFY(sh(
            QStringLiteral("dpkg --purge kiv-a >/dev/null && dpkg --unpack %1/kiv-a_1.0_all.deb >/dev/null")
                .arg(fixture(QStringLiteral("installed")))));
        QCOMPARE(version(QStringLiteral("kiv-a")), QStringLiteral("iU 1.0"));
        const ToolRun run = update({QStringLiteral("-A"), fixture(QStringLiteral("good.iso")),
            QStringLiteral("-p"), QStringLiteral("kiv-b")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY(run.out.indexOf(QStringLiteral("Настраивается пакет kiv-a (1.0)"))
            < run.out.indexOf(QStringLiteral("Обновлено")));
        QCOMPARE(version(QStringLiteral("kiv-a")), QStringLiteral("ii 1.0"));
        QCOMPARE(version(QStringLiteral("kiv-b")), QStringLiteral("ii 2.0"));
    }

    void refusesWhileAnotherPackageManagerWorks_data()
    {
        QTest::addColumn<bool>("dpkgLock");
        QTest::addColumn<QString>("message");
        QTest::newRow("dpkg's lock held")
            << true
            << QStringLiteral(
                   "another package manager is working: tst_tools (process %1) holds /var/lib/dpkg/lock-frontend")
                   .arg(getpid());
        QTest::newRow("another update running")
            << false << QStringLiteral("another update is running (process %1)").arg(getpid());
    }

    void refusesWhileAnotherPackageManagerWorks()
    {
        QFETCH(bool, dpkgLock);
        QFETCH(QString, message);
        const int fd = ::open("/var/lib/dpkg/lock-frontend", O_RDWR | O_CREAT | O_CLOEXEC, 0640);
        QVERIFY(fd >= 0);
        const auto unlock = qScopeGuard([fd] { ::close(fd); });
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (dpkgLock)
            QCOMPARE(fcntl(fd, F_SETLK, &lock), 0);
        QLockFile otherUpdate(QStringLiteral("/run/norvo-update/norvo-update.lock"));
        if (!dpkgLock)
            QVERIFY(otherUpdate.tryLock(0));

        const ToolRun run = update({QStringLiteral("-A"), fixture(QStringLiteral("good.iso"))});
        QCOMPARE(run.exitCode, 4);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QCOMPARE(version(QStringLiteral("kiv-a")), QStringLiteral("ii 1.0"));
        QVERIFY(!imageMounted());
    }

    // Every way a run ends leaves dpkg consistent, nothing mounted and no work folder; a stop waits
    // for dpkg to end its work and ends with 128 + the signal. The tool runs in a process group of
    // its own, as on a terminal, where Ctrl-C reaches the whole group. Shutdown and sleep are held
    // off (a fake systemd-inhibit records it) from before dpkg may work until the end.
    void everyEndLeavesTheMachineConsistent_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("moment"); // when the signal is sent; empty: none is
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("toGroup");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("inhibited"); // dpkg's part is reached
        const QStringList slow {QStringLiteral("-A"), QStringLiteral("-T"),
            QStringLiteral("file://") + fixture(QStringLiteral("slow"))};
        const QByteArray configuring("postinst of kiv-slow waits");
        QTest::newRow("success") << slow << configuring << 0 << false << 0 << true;
        QTest::newRow("Ctrl-C while dpkg configures")
            << slow << configuring << int(SIGINT) << true << 130 << true;
        QTest::newRow("failure") << QStringList {QStringLiteral("-A"), QStringLiteral("-T"),
            fixture(QStringLiteral("broken.iso"))}
                                 << QByteArray() << 0 << false << 1 << true;
        QTest::newRow("SIGTERM with the image mounted")
            << QStringList {QStringLiteral("-A"), fixture(QStringLiteral("good.iso"))}
            << QByteArray("Source ") << int(SIGTERM) << false << 143 << false;
    }

    void everyEndLeavesTheMachineConsistent()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, moment);
        QFETCH(int, signal);
        QFETCH(bool, toGroup);
        QFETCH(int, exitCode);
        QFETCH(bool, inhibited);
        const FakePrograms fakes(
            {{QStringLiteral("systemd-inhibit"), QStringLiteral("fake-systemd-inhibit")}});
        const QString record = fixture(QStringLiteral("inhibit.log"));
        QFile::remove(record);
        qputenv("KIV_INHIBIT_LOG", QFile::encodeName(record));
        const auto unset = qScopeGuard([] { qunsetenv("KIV_INHIBIT_LOG"); });
        auto recorded = [&record] {
            QFile file(record);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };

        GroupLeaderProcess process;
        process.start(m_tool, arguments);
        QByteArray output;
        if (!moment.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT((output += process.readAllStandardOutput()).contains(moment), 60000);
            // Held while dpkg works.
            if (inhibited)
                QVERIFY(recorded().endsWith("taken\n"));
            if (signal != 0)
                ::kill(toGroup ? -pid_t(process.processId()) : pid_t(process.processId()), signal);
        }
        QVERIFY(process.waitForFinished(60000));
        output += process.readAllStandardOutput();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        QVERIFY2(!sh(QStringLiteral("dpkg --audit | grep -q .")) || exitCode == 1,
            qPrintable(QString::fromUtf8(output)));
        if (arguments.last().endsWith(QLatin1String("slow"))) {
            QVERIFY(output.contains("postinst of kiv-slow done"));
            QCOMPARE(version(QStringLiteral("kiv-slow")), QStringLiteral("ii 2.0"));
        }
        QVERIFY(!imageMounted());
        QVERIFY(!QFileInfo::exists(QStringLiteral("/run/norvo-update/%1").arg(process.processId())));
        // A stop before dpkg's part may come before or after the lock is taken; taken, it is let go.
        if (inhibited || !recorded().isEmpty())
            QCOMPARE(recorded(),
                QByteArray("--what=shutdown:sleep --who=norvo-update --why=The system is being updated; "
                           "switching off now could leave it broken --mode=block sh -c echo held && exec "
                           "cat\ntaken\nreleased\n"));
    }

    // A reader that went away (norvo-update ... | head) stops the run like a signal.
    void closedOutputStopsTheRun()
    {
        // The reader ends before the tool starts, so that its first line meets a closed pipe.
        const ToolRun run = runTool(QStringLiteral("bash"),
            {QStringLiteral("-c"), QStringLiteral("exec 1> >(true); wait $!; exec \"$0\" \"$@\""), m_tool,
                QStringLiteral("-A"), QStringLiteral("-n"), fixture(QStringLiteral("good.iso"))});
        QCOMPARE(run.exitCode, 128 + SIGPIPE);
        QVERIFY(!imageMounted());
    }

    // A run killed outright leaves its image mounted; the next run cleans up after it.
    void nextRunCleansUpAfterAKilledOne()
    {
        QProcess killed;
        killed.start(m_tool, {QStringLiteral("-A"), fixture(QStringLiteral("good.iso"))});
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += killed.readAllStandardOutput()).contains("Source "), 30000);
        const QString leftOver = QStringLiteral("/run/norvo-update/%1").arg(killed.processId());
        killed.kill();
        QVERIFY(killed.waitForFinished(10000));
        QVERIFY(imageMounted());

        const ToolRun run
            = update({QStringLiteral("-A"), QStringLiteral("-n"), fixture(QStringLiteral("good.iso"))});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY(run.out.contains(
            QStringLiteral("Cleaned up after an earlier run that ended abruptly (process %1).")
                .arg(QFileInfo(leftOver).fileName())));
        QVERIFY(!imageMounted());
        QVERIFY(!QFileInfo::exists(leftOver));
    }

    // What is hashed is what is installed, whatever the image's owner does after the check.
    void imageSwappedAfterItsCheck_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("written over") << "write";
        QTest::newRow("renamed over") << "rename";
    }

    void imageSwappedAfterItsCheck()
    {
        QFETCH(QString, mode);
        // A folder and an image of an ordinary user's, as on a USB stick or in a home folder.
        QTemporaryDir userFolder;
        const QString image = userFolder.filePath(QStringLiteral("update.iso"));
        QVERIFY(QFile::copy(fixture(QStringLiteral("good.iso")), image));
        QVERIFY(QFile::copy(fixture(QStringLiteral("good.iso.md5")), image + QStringLiteral(".md5")));
        QVERIFY(sh(QStringLiteral("chown -R 65534 %1").arg(userFolder.path())));
        const FakePrograms fakes({{QStringLiteral("md5sum"), QStringLiteral("swapping-md5sum")}});
        qputenv("KIV_SWAP_MODE", mode.toLatin1());
        qputenv("KIV_SWAP_IMAGE", QFile::encodeName(image));
        qputenv("KIV_SWAP_WITH", QFile::encodeName(fixture(QStringLiteral("broken.iso"))));
        const auto unset = qScopeGuard([] {
            for (const char* name : {"KIV_SWAP_MODE", "KIV_SWAP_IMAGE", "KIV_SWAP_WITH"})
                qunsetenv(name);
        });

        const ToolRun run = update({QStringLiteral("-A"), QStringLiteral("-T"), QStringLiteral("-m"), image});
        QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
        QVERIFY(run.out.contains(
            QStringLiteral("Others can change %1: checking and using a private copy of it...").arg(image)));
        QVERIFY(run.out.contains(QStringLiteral("MD5 checksum of %1 is correct (").arg(image)));
        QCOMPARE(version(QStringLiteral("kiv-a")), QStringLiteral("ii 2.0"));
        QCOMPARE(version(QStringLiteral("kiv-broken")), QStringLiteral("ii 1.0"));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/var/cache/norvo-update/images")));
    }

    // Names from the command line never reach outside their place.
    void hostileNamesChangeNothingElse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("copy");
        QTest::newRow("folder with a trailing slash") << QStringList {QStringLiteral("-k"),
            QStringLiteral("file://") + fixture(QStringLiteral("repo/"))}
                                                      << 0 << "repo";
        QTest::newRow("image of dots")
            << QStringList {QStringLiteral("-k"), fixture(QStringLiteral("...iso"))} << 0 << "source";
        QTest::newRow("package with apt's removal suffix") << QStringList {
            fixture(QStringLiteral("good.iso")), QStringLiteral("-p"),
            QStringLiteral("kiv-a-")} << 2 << "";
    }

    void hostileNamesChangeNothingElse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, copy);
        const QString kept = QStringLiteral("/var/cache/norvo-update/sources");
        QVERIFY(QDir().mkpath(kept + QStringLiteral("/earlier-disc")));
        QFile::remove(fixture(QStringLiteral("...iso")));
        QVERIFY(QFile::copy(fixture(QStringLiteral("good.iso")), fixture(QStringLiteral("...iso"))));

        const ToolRun run = update(QStringList {QStringLiteral("-A")} + arguments);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY(QFileInfo::exists(kept + QStringLiteral("/earlier-disc")));
        QVERIFY(!QFileInfo::exists(kept + QStringLiteral("/dists")));
        QCOMPARE(version(QStringLiteral("kiv-a")),
            exitCode == 0 ? QStringLiteral("ii 2.0") : QStringLiteral("ii 1.0"));
        if (!copy.isEmpty())
            QVERIFY(QFileInfo::exists(
                kept + QLatin1Char('/') + copy + QStringLiteral("/pool/main/kiv-a_2.0_all.deb")));
    }

    // Nothing changes when the packages would not fit.
    void tooLittleRoomForTheArchives()
    {
        QVERIFY(sh(QStringLiteral(
            "mkdir -p /var/cache/norvo-update && mount -t tmpfs -o size=4k small /var/cache/norvo-update")));
        const auto unmount = qScopeGuard([] { sh(QStringLiteral("umount /var/cache/norvo-update")); });
        const ToolRun run = update({QStringLiteral("-A"), fixture(QStringLiteral("good.iso"))});
        QVERIFY2(run.exitCode == 5, qPrintable(run.err));
        QVERIFY2(
            run.err.contains(QStringLiteral(
                "not enough free space for the update, nothing was changed: /var/cache/norvo-update/archives needs 33 MB, 0 MB are free")),
            qPrintable(run.err));
        QCOMPARE(version(QStringLiteral("kiv-a")), QStringLiteral("ii 1.0"));
        QCOMPARE(version(QStringLiteral("kiv-c")), QString());
    }

    void snapshotSizeCoversThePendingUpdate()
    {
        // apt reads the image's repository instead of the machine's through a configuration of its own.
        const QString config = fixture(QStringLiteral("apt.conf"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral(
            "Dir::Etc::SourceList \"%1\";\nDir::Etc::SourceParts \"%2\";\nDir::State::Lists \"%2/lists\";\n")
                       .arg(fixture(QStringLiteral("sources.list")), fixture(QStringLiteral("parts")))
                       .toUtf8());
        file.close();
        QVERIFY(QDir().mkpath(fixture(QStringLiteral("parts/lists/partial"))));
        QVERIFY(sh(QStringLiteral(
            "echo \"deb [trusted=yes] file:%1 %2 main\" > %3 && APT_CONFIG=%4 apt-get -qq update")
                       .arg(fixture(QStringLiteral("repo")),
                           QStringLiteral("$(. /etc/os-release && echo $VERSION_CODENAME)"),
                           fixture(QStringLiteral("sources.list")), config)));
        qputenv("APT_CONFIG", QFile::encodeName(config));
        const auto restore = qScopeGuard([] { qunsetenv("APT_CONFIG"); });
        const QStringList lines = runTool(QStringLiteral(KIV_SPACE_CALCULATOR), {})
                                      .out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(lines.contains(QStringLiteral("Packages to change: 3")));
        QCOMPARE(lines.value(lines.size() - 1), QStringLiteral("1"));
    }

    // No systemd runs as the first process here: the control works on the unit files alone, which
    // is what systemctl is-enabled then reads.
    void automaticUpdateIsSwitchedThroughItsUnitFiles()
    {
        for (const char* unit : {"norvo-update-service.service", "norvo-update-service.timer"}) {
            const QString target = QStringLiteral("/etc/systemd/system/") + QLatin1String(unit);
            QFile::remove(target);
            QVERIFY(
                QFile::copy(QStringLiteral(KIV_TOOLS_SOURCE_DIR "/systemd/") + QLatin1String(unit), target));
        }
        const QString isEnabled = QStringLiteral("systemctl is-enabled --quiet norvo-update-service.timer");
        const QString ctl = QStringLiteral(KIV_NORVO_UPDATE_CTL);
        QVERIFY(!sh(isEnabled));
        QCOMPARE(runTool(ctl, {QStringLiteral("enable")}).exitCode, 0);
        QVERIFY(sh(isEnabled));

        // Around the application's own update: -e brings back only what -d turned off.
        QCOMPARE(update({QStringLiteral("-d")}).exitCode, 0);
        QVERIFY(!sh(isEnabled));
        QCOMPARE(update({QStringLiteral("-e")}).exitCode, 0);
        QVERIFY(sh(isEnabled));

        QCOMPARE(runTool(ctl, {QStringLiteral("disable")}).exitCode, 0);
        QVERIFY(!sh(isEnabled));
        QCOMPARE(update({QStringLiteral("-e")}).exitCode, 0);
        QVERIFY(!sh(isEnabled));
        QVERIFY(runTool(ctl, {QStringLiteral("status")})
                    .out.startsWith(QStringLiteral("norvo-update-service.timer: disabled, inactive\n")));
        QCOMPARE(runTool(ctl, {QStringLiteral("restart")}).exitCode, 2);
    }
};

QTEST_GUILESS_MAIN(ToolsTest)
#include "tst_tools.moc"
