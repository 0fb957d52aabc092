#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
#include "options.h"

namespace {

const QString tool = KIV_NORVO_UPDATE;
const QString log = "/var/log/norvo-update/norvo-update.log";
const QString keptList = "/etc/apt/sources.list.d/norvo-update-kept.list";
const QString codename
    = QSettings("/etc/os-release", QSettings::IniFormat).value("VERSION_CODENAME").toString();

struct ToolRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program as the window does: standard input an open pipe nobody writes to.
ToolRun run(const QString& program, const QStringList& arguments)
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

// dpkg's status of a package and its version, as "ii 2.0"; empty when it is not installed.
QString version(const QString& package)
{
    return QString::fromLatin1(
        KivAdmin::runHelper("dpkg-query", {"-W", "-f=${db:Status-Abbrev}${Version}", package}).output)
        .simplified();
}

bool sh(const QString& command)
{
    return KivAdmin::runHelper("sh", {"-c", command}, 120000).succeeded();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

uint modeOf(const QString& path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

bool imageMounted()
{
    return readFile("/proc/self/mounts").contains("/run/norvo-update/");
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
            m_server.start("python3",
                {"-m", "http.server", QString::number(m_port), "--bind", "127.0.0.1", "--directory", root});
    }
    ~FixtureServer()
    {
        m_server.kill();
        m_server.waitForFinished();
    }
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    QString port() const { return QString::number(m_port); }
    bool waitUntilListening() const
    {
        for (const QDeadlineTimer deadline(20000); !deadline.hasExpired(); QThread::msleep(100)) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (socket.waitForConnected(200))
                return true;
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
    explicit FakePrograms(const QString& name, const QString& program)
        : m_path(qgetenv("PATH"))
    {
        QFile::link(KIV_TEST_TOOLS_DIR "/" + program, m_folder.filePath(name));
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

// One run of the tool: its command line and what is done before it, against how it ends, what it
// says and what the machine holds afterwards.
struct ToolCase
{
    // {F} stands for the fixtures' folder, {PORT} for a server of it, {DEAD} for a port nobody
    // listens on, {C} for this system's codename.
    QStringList arguments;
    int exitCode;
    QStringList said; // in either stream; "!text": not said
    // "kiv-a ii 2.0": a package's state ("kiv-c none": not installed); "+PATH", "-PATH": there or
    // not; "PATH ~ text", "PATH !~ text": a file holds the text or not; "PATH 0600": its mode.
    QStringList after = {};
    QString before = {}; // shell commands, and those that undo them
    QString undo = {};
};

} // namespace

Q_DECLARE_METATYPE(ToolCase)

// The update tool against real apt and dpkg, real packages, repositories and images. Runs in the
// sandbox with /usr under an overlay too, so that the packages it installs vanish with it.
class ToolsTest final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_fixtures;

    QString fixture(const QString& name) const { return m_fixtures.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_fixtures.isValid());
        QVERIFY2(sh(KIV_TEST_TOOLS_DIR "/make-update-fixtures " + m_fixtures.path()),
            "the packages, repositories and images could not be built");
        // The tool's work directories and marks stay inside the sandbox too.
        QVERIFY(QDir().mkpath("/run/norvo-update"));
        QVERIFY(sh("mount -t tmpfs norvo-update-tests /run/norvo-update"));
    }

    void init()
    {
        QVERIFY(sh("dpkg --purge kiv-a kiv-b kiv-c kiv-broken kiv-slow >/dev/null 2>&1; dpkg -i "
            + fixture("installed") + "/*.deb >/dev/null"));
        QFile::remove(keptList);
        QFile::remove(log);
    }

    void commandLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("error");
        const QString notAName
            = "-p needs the name of a package (lower-case letters, digits, '+', '.' and '-'), not ";
        QTest::newRow("imitation") << "-A -T -K -k -g -m /srv/a.iso ftp://m.example/r -n"
                                   << "";
        QTest::newRow("application update") << "-g /srv/a.iso -p kiv-norvo-update"
                                            << "";
        QTest::newRow("switches") << "-d"
                                  << "";
        QTest::newRow("name with a plus") << "-A /srv/a.iso -p g++"
                                          << "";
        QTest::newRow("no sources") << "-A -n"
                                    << "no update sources given (ISO images or repository addresses, or -r)";
        QTest::newRow("removal suffix") << "-A /srv/a.iso -p kiv-a-" << notAName + "kiv-a-";
        QTest::newRow("pattern") << "-A /srv/a.iso -p kiv-*" << notAName + "kiv-*";
        QTest::newRow("version") << "-A /srv/a.iso -p kiv-a=2.0" << notAName + "kiv-a=2.0";
        QTest::newRow("unknown option") << "-A -x /srv/a.iso"
                                        << "unknown option -x";
        QTest::newRow("sources with -r") << "-A -r /srv/a.iso"
                                         << "-r uses the configured repositories and takes no sources";
        QTest::newRow("checksums with -r") << "-A -r -m"
                                           << "-k, -g and -m apply to given sources, not to -r";
        QTest::newRow("switch with more") << "-d -A"
                                          << "-d and -e take no other argument";
    }

    void commandLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, error);
        Options options;
        QString reason;
        QCOMPARE(parseOptions(line.split(' '), &options, &reason), error.isEmpty());
        QCOMPARE(reason, error);
    }

    void runs_data()
    {
        QTest::addColumn<ToolCase>("row");
        const QString notSucceeded = log + " !~ finished: success";
        const QString fourKiB
            = "mount -t tmpfs -o size=4k full %1 && (cat /dev/zero > %1/filler 2>/dev/null; true)";
        const QString arch
            = QString::fromLatin1(KivAdmin::runHelper("dpkg", {"--print-architecture"}).output).trimmed();
        const QString trusted = "/etc/apt/trusted.gpg.d/kiv-tests.gpg";
        // The kept list read by apt on its own, as the system's apt-get update reads it.
        const QString aptReadsKept = "mkdir -p /tmp/kept/partial && apt-get -qq -o Dir::Etc::SourceList="
            + keptList + " -o Dir::Etc::SourceParts=/nonexistent -o Dir::State::Lists=/tmp/kept update";

        QTest::newRow("a simulation shows the plan and changes nothing")
            << ToolCase {{"-A", "-n", "{F}/good.iso"}, 0,
                   {"Обновлено 2 пакетов, установлено 1 новых пакетов", "Inst kiv-a [1.0] (2.0 ",
                       "Inst kiv-c (1.0 "},
                   {"kiv-a ii 1.0", "kiv-c none"}};
        QTest::newRow("an update from an image, kept, through a cache of its own")
            << ToolCase {{"-A", "-k", "{F}/good.iso"}, 0, {},
                   {"kiv-a ii 2.0", "kiv-b ii 2.0", "kiv-c ii 1.0",
                       "-/var/cache/apt/archives/kiv-a_2.0_all.deb", "-/var/cache/norvo-update/archives",
                       "+/var/cache/norvo-update/sources/good/pool/main/kiv-a_2.0_all.deb",
                       keptList + " ~ deb [trusted=yes] file:/var/cache/norvo-update/sources/good {C} main",
                       log + " ~ started: norvo-update -A -k {F}/good.iso", log + " ~ finished: success"},
                   "", aptReadsKept};
        QTest::newRow("an image with a blank kept under one word")
            << ToolCase {{"-A", "-k", "{F}/with space/my disc.iso"}, 0, {},
                   {"kiv-a ii 2.0", keptList + " ~ file:/var/cache/norvo-update/sources/my_disc "}, "",
                   aptReadsKept};
        QTest::newRow("an encoded address with a blank") << ToolCase {
            {"-A", "-k",
                "file://" + QString::fromLatin1(QUrl::toPercentEncoding(fixture("with space"), "/"))
                    + "/tree/"},
            0, {}, {"kiv-a ii 2.0", keptList + " ~ file:/var/cache/norvo-update/sources/tree "}, "",
            aptReadsKept};
        QTest::newRow("an address with a blank") << ToolCase {{"-A", "-k", "file://{F}/with space/tree"}, 0,
            {}, {"kiv-a ii 2.0", keptList + " ~ file:/var/cache/norvo-update/sources/tree "}, "",
            aptReadsKept};
        QTest::newRow("only the named package from an address")
            << ToolCase {{"file://{F}/repo", "-p", "kiv-a"}, 0, {}, {"kiv-a ii 2.0", "kiv-b ii 1.0"}};
        QTest::newRow("the kept list on a full disk: written whole or not at all") << ToolCase {
            {"-A", "-k", "{F}/good.iso"}, 1, {"cannot write /etc/apt/sources.list.d/norvo-update-kept.list"},
            {"-" + keptList, notSucceeded}, fourKiB.arg("/etc/apt/sources.list.d"),
            "umount /etc/apt/sources.list.d"};
        QTest::newRow("no room for the archives: nothing changes") << ToolCase {{"-A", "{F}/good.iso"}, 5,
            {"not enough free space for the update, nothing was changed: /var/cache/norvo-update/archives "
             "needs 33 MB, 0 MB are free"},
            {"kiv-a ii 1.0", "kiv-c none"},
            "mkdir -p /var/cache/norvo-update && " + fourKiB.arg("/var/cache/norvo-update"),
            "umount /var/cache/norvo-update"};
        QTest::newRow("the vendor's os-release stands in")
            << ToolCase {{"-A", "-n", "{F}/good.iso"}, 0, {"Inst kiv-a"}, {},
                   "mv /etc/os-release /etc/os-release.away", "mv /etc/os-release.away /etc/os-release"};
        QTest::newRow("no os-release at all") << ToolCase {{"-A", "-n", "{F}/good.iso"}, 1,
            {"this system's release is unknown: neither /etc/os-release nor /usr/lib/os-release exists"}, {},
            "mv /etc/os-release /etc/os-release.away && mv /usr/lib/os-release /usr/lib/os-release.away",
            "mv /etc/os-release.away /etc/os-release; mv /usr/lib/os-release.away /usr/lib/os-release"};
        QTest::newRow("the latest kernel when offered") << ToolCase {
            {"-A", "-T", "-K", "{F}/good.iso", "-n"}, 0, {"Inst linux-image-" + arch + " (1.0 "}};
        QTest::newRow("the latest kernel when not offered")
            << ToolCase {{"-A", "-T", "-K", "{F}/broken.iso", "-n"}, 0,
                   {"The sources offer no linux-image-" + arch + "; the kernel stays as it is."}};

        // Checksums come first; a bad image is never mounted.
        QTest::newRow("md5 beside the image")
            << ToolCase {{"-A", "-T", "-m", "{F}/good.iso", "-n"}, 0, {"MD5 checksum of", "Source "}};
        QTest::newRow("md5 wrong") << ToolCase {
            {"-A", "-T", "-m", "{F}/tampered.iso", "-n"}, 3, {"MD5 checksum mismatch for", "!Source "}};
        QTest::newRow("gost without .iso")
            << ToolCase {{"-A", "-T", "-g", "{F}/good.iso", "-n"}, 0, {"GOST checksum of"}};
        QTest::newRow("gost wrong") << ToolCase {
            {"-A", "-T", "-g", "{F}/tampered.iso", "-n"}, 3, {"GOST checksum mismatch for", "!Source "}};
        QTest::newRow("gost missing")
            << ToolCase {{"-A", "-T", "-g", "{F}/broken.iso", "-n"}, 3, {"no GOST checksum file for"}};

        // Failures, and the runs after them.
        QTest::newRow("no main repository among the sources") << ToolCase {{"-A", "{F}/broken.iso"}, 1,
            {"none of the sources holds the distribution's main repository"}, {"kiv-broken ii 1.0"}};
        QTest::newRow("a failing postinst fails the run, on standard error") << ToolCase {
            {"-A", "-T", "{F}/broken.iso"}, 1, {"returned an error code"}, {"kiv-broken iF 2.0"}};
        QTest::newRow("the fix after it is not blocked") << ToolCase {{"-A", "-T", "file://{F}/fixed"}, 0,
            {"warning: dpkg could not finish an earlier interrupted run"}, {"kiv-broken ii 2.1"},
            tool + " -A -T {F}/broken.iso >/dev/null 2>&1; true"};
        QTest::newRow("an interrupted dpkg is recovered first") << ToolCase {
            {"-A", "{F}/good.iso", "-p", "kiv-b"}, 0, {"Настраивается пакет kiv-a (1.0)"},
            {"kiv-a ii 1.0", "kiv-b ii 2.0"},
            "dpkg --purge kiv-a >/dev/null && dpkg --unpack {F}/installed/kiv-a_1.0_all.deb >/dev/null"};

        // Names from the command line never reach outside their place.
        const QString kept = "/var/cache/norvo-update/sources/";
        const QString earlier = "mkdir -p " + kept + "earlier-disc";
        const QStringList untouched {"+" + kept + "earlier-disc", "-" + kept + "dists"};
        QTest::newRow("a folder with a trailing slash") << ToolCase {{"-A", "-k", "file://{F}/repo/"}, 0, {},
            untouched + QStringList {"+" + kept + "repo/pool/main/kiv-a_2.0_all.deb"}, earlier};
        QTest::newRow("an image of dots") << ToolCase {{"-A", "-k", "{F}/...iso"}, 0, {},
            untouched + QStringList {"+" + kept + "source/pool/main/kiv-a_2.0_all.deb"},
            earlier + " && cp {F}/good.iso {F}/...iso", "rm {F}/...iso"};
        QTest::newRow("a package with apt's removal suffix") << ToolCase {
            {"-A", "{F}/good.iso", "-p", "kiv-a-"}, 2, {}, untouched + QStringList {"kiv-a ii 1.0"}, earlier};

        // Network repositories: this system's release only, unsigned ones refused; no password
        // shown or logged, the log root's; a dead server told as such, at once.
        const QStringList private_ {log + " !~ secret", log + " 0640"};
        QTest::newRow("a suite of this system")
            << ToolCase {{"-A", "-n", "http://update:secret@127.0.0.1:{PORT}/repo/"}, 1,
                   {"Source http://update@127.0.0.1:{PORT}/repo/: {C} main\n", "!secret",
                       "the package lists of the sources could not be read"},
                   private_};
        QTest::newRow("a mirror of two releases") << ToolCase {
            {"-A", "-n", "http://update:secret@127.0.0.1:{PORT}/mirror"}, 1,
            {"Source http://update@127.0.0.1:{PORT}/mirror: {C} main\n",
                "Skipped at http://update@127.0.0.1:{PORT}/mirror, not for this system's release {C}: sid (sid)\n",
                "!secret"},
            private_};
        QTest::newRow("no server") << ToolCase {{"-A", "-n", "http://update:secret@127.0.0.1:{DEAD}/repo"}, 1,
            {"the server of http://update@127.0.0.1:{DEAD}/repo could not be reached: Could not connect to",
                "!secret", "!Source "},
            private_};
        QTest::newRow("a signed one kept: its login where only root reads it") << ToolCase {
            {"-A", "-k", "http://update:secret@127.0.0.1:{PORT}/signed"}, 0, {},
            {"kiv-a ii 2.0", keptList + " ~ deb http://127.0.0.1:{PORT}/signed {C} main\n",
                keptList + " !~ secret",
                "/etc/apt/auth.conf.d/norvo-update-kept.conf ~ machine 127.0.0.1:{PORT} login update password secret\n",
                "/etc/apt/auth.conf.d/norvo-update-kept.conf 0600"},
            "cp {F}/signing.gpg " + trusted, "rm " + trusted};
    }

    void runs()
    {
        QFETCH(ToolCase, row);
        const bool served = row.arguments.join(' ').contains("{PORT}");
        const FixtureServer server(m_fixtures.path(), served);
        QVERIFY(!served || server.waitUntilListening());
        const auto fill = [&](QString text) {
            return text.replace("{F}", m_fixtures.path())
                .replace("{C}", codename)
                .replace("{PORT}", server.port())
                .replace("{DEAD}", server.port());
        };
        QVERIFY2(row.before.isEmpty() || sh(fill(row.before)), qPrintable(row.before));
        const auto undo = qScopeGuard([&] {
            if (!row.undo.isEmpty())
                sh(fill(row.undo));
        });
        QStringList arguments;
        for (const QString& argument : qAsConst(row.arguments))
            arguments << fill(argument);
        const QDeadlineTimer deadServer(10000);
        const ToolRun ran = run(tool, arguments);
        const QString output = ran.out + ran.err;
        QVERIFY2(ran.exitCode == row.exitCode, qPrintable(QString::number(ran.exitCode) + ": " + output));
        for (const QString& text : qAsConst(row.said))
            QVERIFY2(output.contains(fill(text.mid(text.startsWith('!') ? 1 : 0))) != text.startsWith('!'),
                qPrintable(text + " | " + output));
        static const QRegularExpression mode("^\\S+ 0[0-7]{3}$");
        static const QRegularExpression contains(" !?~ ");
        for (const QString& fact : qAsConst(row.after)) {
            const QString expected = fill(fact);
            const QString path = expected.section(' ', 0, 0);
            if (expected.startsWith('+') || expected.startsWith('-'))
                QVERIFY2(
                    QFileInfo::exists(expected.mid(1)) == expected.startsWith('+'), qPrintable(expected));
            else if (expected.contains(" ~ ") || expected.contains(" !~ "))
                QVERIFY2(readFile(path).contains(expected.section(contains, 1).toUtf8())
                        == expected.contains(" ~ "),
                    qPrintable(expected + " | " + readFile(path)));
            else if (expected.contains(mode))
                QCOMPARE("0" + QString::number(modeOf(path), 8), expected.section(' ', 1));
            else
                QCOMPARE(
                    version(path), expected.section(' ', 1) == "none" ? QString() : expected.section(' ', 1));
        }
        // Mounted or not, what the tool mounted is gone with its end; a dead server is told at once.
        QVERIFY(!imageMounted());
        QVERIFY2(served || !row.arguments.join(' ').contains("{DEAD}") || !deadServer.hasExpired(),
            "slow on a dead server");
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
        const QStringList slow {"-A", "-T", "file://" + fixture("slow")};
        const QByteArray configuring("postinst of kiv-slow waits");
        QTest::newRow("success") << slow << configuring << 0 << false << 0 << true;
        QTest::newRow("Ctrl-C while dpkg configures")
            << slow << configuring << int(SIGINT) << true << 130 << true;
        QTest::newRow("failure") << QStringList {"-A", "-T", fixture("broken.iso")} << QByteArray() << 0
                                 << false << 1 << true;
        QTest::newRow("SIGTERM with the image mounted")
            << QStringList {"-A", fixture("good.iso")} << QByteArray("Source ") << int(SIGTERM) << false
            << 143 << false;
    }

    void everyEndLeavesTheMachineConsistent()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, moment);
        QFETCH(int, signal);
        QFETCH(bool, toGroup);
        QFETCH(int, exitCode);
        QFETCH(bool, inhibited);
        const FakePrograms fakes("systemd-inhibit", "fake-systemd-inhibit");
        const QString record = fixture("inhibit.log");
        QFile::remove(record);
        qputenv("KIV_INHIBIT_LOG", QFile::encodeName(record));
        const auto unset = qScopeGuard([] { qunsetenv("KIV_INHIBIT_LOG"); });

        GroupLeaderProcess process;
        process.start(tool, arguments);
        QByteArray output;
        if (!moment.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT((output += process.readAllStandardOutput()).contains(moment), 60000);
            // Held while dpkg works.
            QVERIFY(!inhibited || readFile(record).endsWith("taken\n"));
            if (signal != 0)
                ::kill(toGroup ? -pid_t(process.processId()) : pid_t(process.processId()), signal);
        }
        QVERIFY(process.waitForFinished(60000));
        output += process.readAllStandardOutput();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        QVERIFY2(!sh("dpkg --audit | grep -q .") || exitCode == 1, output.constData());
        if (arguments.last().endsWith("slow")) {
            QVERIFY(output.contains("postinst of kiv-slow done"));
            QCOMPARE(version("kiv-slow"), "ii 2.0");
        }
        QVERIFY(!imageMounted());
        QVERIFY(!QFileInfo::exists(QString("/run/norvo-update/%1").arg(process.processId())));
        // A stop before dpkg's part may come before or after the lock is taken; taken, it is let go.
        if (inhibited || !readFile(record).isEmpty())
            QCOMPARE(readFile(record),
                QByteArray(
                    "--what=shutdown:sleep --who=norvo-update --why=The system is being updated; switching "
                    "off now could leave it broken --mode=block sh -c echo held && exec cat\ntaken\nreleased\n"));
    }

    // A reader that went away (norvo-update ... | head) stops the run like a signal; the reader
    // here ends before the tool starts, so that its first line meets a closed pipe.
    void closedOutputStopsTheRun()
    {
        const ToolRun ran = run("bash",
            {"-c", "exec 1> >(true); wait $!; exec \"$0\" \"$@\"", tool, "-A", "-n", fixture("good.iso")});
        QCOMPARE(ran.exitCode, 128 + SIGPIPE);
        QVERIFY(!imageMounted());
    }

    // A run killed outright leaves its image mounted; the next run cleans up after it.
    void nextRunCleansUpAfterAKilledOne()
    {
        QProcess killed;
        killed.start(tool, {"-A", fixture("good.iso")});
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += killed.readAllStandardOutput()).contains("Source "), 30000);
        const QString pid = QString::number(killed.processId());
        killed.kill();
        QVERIFY(killed.waitForFinished(10000));
        QVERIFY(imageMounted());
        // A child the killed run had forked and not yet started keeps the run's open files, the
        // lock file's among them, and waits for ever for its dead parent.
        const int inherited = ::open("/run/norvo-update/norvo-update.lock", O_RDWR | O_CLOEXEC);
        const auto close = qScopeGuard([inherited] { ::close(inherited); });
        QVERIFY(inherited >= 0 && ::flock(inherited, LOCK_EX | LOCK_NB) == 0);
        const ToolRun next = run(tool, {"-A", "-n", fixture("good.iso")});
        QVERIFY2(next.exitCode == 0, qPrintable(next.err));
        QVERIFY(
            next.out.contains("Cleaned up after an earlier run that ended abruptly (process " + pid + ")."));
        QVERIFY(!imageMounted());
        QVERIFY(!QFileInfo::exists("/run/norvo-update/" + pid));
    }

    // What is hashed is what is installed, whatever the image's owner does after the check: its
    // content written over in place, or another file renamed over it.
    void imageSwappedAfterItsCheck_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::newRow("written over") << QByteArray("write");
        QTest::newRow("renamed over") << QByteArray("rename");
    }

    void imageSwappedAfterItsCheck()
    {
        QFETCH(QByteArray, mode);
        // A folder and an image of an ordinary user's, as on a USB stick or in a home folder.
        QTemporaryDir userFolder;
        const QString image = userFolder.filePath("update.iso");
        QVERIFY(QFile::copy(fixture("good.iso"), image));
        QVERIFY(QFile::copy(fixture("good.iso.md5"), image + ".md5"));
        QVERIFY(sh("chown -R 65534 " + userFolder.path()));
        const FakePrograms fakes("md5sum", "swapping-md5sum");
        qputenv("KIV_SWAP_MODE", mode);
        qputenv("KIV_SWAP_IMAGE", QFile::encodeName(image));
        qputenv("KIV_SWAP_WITH", QFile::encodeName(fixture("broken.iso")));
        const auto unset = qScopeGuard([] {
            for (const char* name : {"KIV_SWAP_MODE", "KIV_SWAP_IMAGE", "KIV_SWAP_WITH"})
                qunsetenv(name);
        });

        const ToolRun ran = run(tool, {"-A", "-T", "-m", image});
        QVERIFY2(ran.exitCode == 0, qPrintable(ran.out + ran.err));
        QVERIFY(
            ran.out.contains("Others can change " + image + ": checking and using a private copy of it..."));
        QCOMPARE(version("kiv-a"), "ii 2.0");
        QCOMPARE(version("kiv-broken"), "ii 1.0");
        QVERIFY(!QFileInfo::exists("/var/cache/norvo-update/images"));
    }

    void refusesWhileAnotherPackageManagerWorks_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::addColumn<QString>("message");
        const QString pid = QString::number(getpid());
        QTest::newRow("dpkg's lock") << "/var/lib/dpkg/lock-frontend"
                                     << "another package manager is working: tst_tools (process " + pid
                + ") holds /var/lib/dpkg/lock-frontend";
        QTest::newRow("another update") << "/run/norvo-update/norvo-update.lock"
                                        << "another update is running (process " + pid + ")";
    }

    void refusesWhileAnotherPackageManagerWorks()
    {
        QFETCH(QString, lock);
        QFETCH(QString, message);
        const int fd = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
        QVERIFY(fd >= 0);
        const auto unlock = qScopeGuard([fd] { ::close(fd); });
        struct flock held = {};
        held.l_type = F_WRLCK;
        held.l_whence = SEEK_SET;
        QCOMPARE(fcntl(fd, F_SETLK, &held), 0);
        const ToolRun ran = run(tool, {"-A", fixture("good.iso")});
        QCOMPARE(ran.exitCode, 4);
        QVERIFY2(ran.err.contains(message), qPrintable(ran.err));
        QCOMPARE(version("kiv-a"), "ii 1.0");
    }

    void snapshotSizeCoversThePendingUpdate()
    {
        // apt reads the image's repository instead of the machine's through a configuration of its own.
        const QString config = fixture("apt.conf");
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QString(
            "Dir::Etc::SourceList \"%1\";\nDir::Etc::SourceParts \"%2\";\nDir::State::Lists \"%2/lists\";\n")
                       .arg(fixture("sources.list"), fixture("parts"))
                       .toUtf8());
        file.close();
        QVERIFY(QDir().mkpath(fixture("parts/lists/partial")));
        QVERIFY(
            sh(QString("echo \"deb [trusted=yes] file:%1 %2 main\" > %3 && APT_CONFIG=%4 apt-get -qq update")
                    .arg(fixture("repo"), codename, fixture("sources.list"), config)));
        qputenv("APT_CONFIG", QFile::encodeName(config));
        const auto restore = qScopeGuard([] { qunsetenv("APT_CONFIG"); });
        const QStringList lines = run(KIV_SPACE_CALCULATOR, {}).out.split('\n', Qt::SkipEmptyParts);
        QVERIFY(lines.contains("Packages to change: 3"));
        QCOMPARE(lines.value(lines.size() - 1), "1");
    }

    // No systemd runs as the first process here: the control works on the unit files alone, which
    // is what systemctl is-enabled then reads.
    void automaticUpdateIsSwitchedThroughItsUnitFiles()
    {
        for (const QString unit : {"norvo-update-service.service", "norvo-update-service.timer"}) {
            QFile::remove("/etc/systemd/system/" + unit);
            QVERIFY(QFile::copy(KIV_TOOLS_SOURCE_DIR "/systemd/" + unit, "/etc/systemd/system/" + unit));
        }
        const auto enabled = [] { return sh("systemctl is-enabled --quiet norvo-update-service.timer"); };
        const QString ctl = KIV_NORVO_UPDATE_CTL;
        QVERIFY(!enabled());
        QCOMPARE(run(ctl, {"enable"}).exitCode, 0);
        QVERIFY(enabled());
        // Around the application's own update: -e brings back only what -d turned off.
        QCOMPARE(run(tool, {"-d"}).exitCode, 0);
        QVERIFY(!enabled());
        QCOMPARE(run(tool, {"-e"}).exitCode, 0);
        QVERIFY(enabled());
        QCOMPARE(run(ctl, {"disable"}).exitCode, 0);
        QCOMPARE(run(tool, {"-e"}).exitCode, 0);
        QVERIFY(!enabled());
        QVERIFY(run(ctl, {"status"}).out.startsWith("norvo-update-service.timer: disabled, inactive\n"));
        QCOMPARE(run(ctl, {"restart"}).exitCode, 2);
    }
};

QTEST_GUILESS_MAIN(ToolsTest)
#include "tst_tools.moc"
