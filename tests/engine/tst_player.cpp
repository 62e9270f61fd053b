#include "engine/player.h"
#include "models/logsmodel.h"

#include "icecastproxy.h"
#include "icecastserver.h"
#include "playerharness.h"
#include "pulseserver.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A stop must end a waiting run at once; the margin is this shared machine's noise.
constexpr int stopBoundMs = 500;
const QString noAudio = QStringLiteral("No audio from the capture device for 10 s");
const QString failedTry = QStringLiteral(" to reconnect failed");

// When the desktop device stalls, and how its run ends.
enum Stall { NoStall, StallOnAir, StallFromTheStart };
enum Ending { Shutdown, Stop, ShutdownThenDestroy, Destroy, NoAudio };

qint64 stopAndWaitForOff(Player &player)
{
    QElapsedTimer clock;
    clock.start();
    player.togglePlayPause(QVariantMap());
    return waitForStatus(player, Off, 10000) ? clock.elapsed() : -1;
}

} // namespace

// The Player against private Icecast servers, plain and HTTPS, and a private
// PulseAudio server with a tone and a desktop-like device that stalls without
// an error when its sink is suspended.
class TestPlayer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void streamsToAListener_data();
    void streamsToAListener();
    void reportsAFailedStartAndStartsAgain_data();
    void reportsAFailedStartAndStartsAgain();
    void refusedStartsAreNotRetried_data();
    void refusedStartsAreNotRetried();
    void reportsALostServerAndStartsAgain();
    void comesBackWithTheServer_data();
    void comesBackWithTheServer();
    void goesOnAirBeforeAStopRequestedDuringSetUp();
    void shutdownGivesUpOnAHangingRun();
    void endsARunPromptly_data();
    void endsARunPromptly();
    void stopEndsAReconnectingRunAtOnce_data();
    void stopEndsAReconnectingRunAtOnce();
    void runsAndLossesLeaveNothingBehind();

private:
    QVariantMap settings(const QString &source) const { return streamSettings(icecast, source, mount); }
    // The paced tone at 320k, which fills FFmpeg's 32 KiB output buffer often,
    // so that a lost connection shows soon; reconnecting.
    QVariantMap reconnecting(const IcecastServer &server, quint16 port) const;
    // The same over HTTPS, to the TLS server's host name.
    QVariantMap https(const QString &certificateFile, quint16 port) const;
    void startAndStopCleanly(Player &player, const QVariantMap &settings);

    TestCertificate localhost;
    TestCertificate elsewhere;
    IcecastServer icecast;
    IcecastServer tlsIcecast;
    PulseServer pulse;
    QTemporaryDir scratch;
    std::unique_ptr<LogsModel> log;
    // Each test streams to a mount of its own: a server frees a lost one late.
    QString mount;
    int mountNumber = 0;
    int threadsBefore = 0;
};

void TestPlayer::initTestCase()
{
    QVERIFY2(localhost.generate(QStringLiteral("localhost")), qPrintable(localhost.errorString()));
    QVERIFY2(elsewhere.generate(QStringLiteral("elsewhere.invalid")), qPrintable(elsewhere.errorString()));
    icecast.setSourcePassword(awkwardPassword);
    QVERIFY2(icecast.start(), qPrintable(icecast.errorString()));
    tlsIcecast.setTlsCertificate(localhost);
    tlsIcecast.setSourcePassword(awkwardPassword);
    QVERIFY2(tlsIcecast.start(), qPrintable(tlsIcecast.errorString()));
    pulse.addDesktopSource();
    QVERIFY2(pulse.start(), qPrintable(pulse.errorString()));
    QFile notPem(scratch.filePath(QStringLiteral("not-a-certificate.pem")));
    QVERIFY(notPem.open(QIODevice::WriteOnly));
    notPem.write("This is not a certificate.\n");
    captureDebugOutput();
}

void TestPlayer::init()
{
    mount = QStringLiteral("live%1").arg(++mountNumber);
    capturedDebugOutput().clear();
    log = std::make_unique<LogsModel>();
    threadsBefore = threadCount();
}

void TestPlayer::cleanup()
{
    QVERIFY(!showsThePassword(*log));
    // A capture thread left blocked in a stalled device ends once it delivers again.
    QVERIFY(pulse.setDesktopSourceSuspended(false));
    QVERIFY2(waitUntil(5000, [this] { return threadCount() <= threadsBefore; }),
             qPrintable(QString::number(threadCount())));
    log.reset();
}

QVariantMap TestPlayer::reconnecting(const IcecastServer &server, quint16 port) const
{
    return withStream(streamSettings(server, pacedSine, mount, 44100, QStringLiteral("320k")),
                      {{QStringLiteral("port"), port}, {QStringLiteral("reconnect"), true}});
}

QVariantMap TestPlayer::https(const QString &certificateFile, quint16 port) const
{
    return withStream(reconnecting(tlsIcecast, port), {{QStringLiteral("protocol"), QStringLiteral("HTTPS")},
                                                       {QStringLiteral("certificateFile"), certificateFile}});
}

void TestPlayer::startAndStopCleanly(Player &player, const QVariantMap &settings)
{
    player.togglePlayPause(settings);
    QVERIFY2(waitForStatus(player, OnAir), qPrintable(logLines(*log).join(QLatin1Char('\n'))));
    player.togglePlayPause(settings);
    QVERIFY(waitForStatus(player, Off));
    QVERIFY(icecast.waitForMount(QLatin1Char('/') + mount, false));
}

void TestPlayer::streamsToAListener_data()
{
    QTest::addColumn<bool>("overHttps");
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("bitsPerSecond");

    QTest::newRow("resampled to 22050 Hz, 64k") << false << 22050 << 64000;
    QTest::newRow("HTTPS trusted through the file, 48000 Hz, 320k") << true << 48000 << 320000;
}

void TestPlayer::streamsToAListener()
{
    QFETCH(bool, overHttps);
    QFETCH(int, sampleRate);
    QFETCH(int, bitsPerSecond);

    const IcecastServer &server = overHttps ? tlsIcecast : icecast;
    QVariantMap start = streamSettings(server, pulse.sourceName(), mount, sampleRate,
                                       QStringLiteral("%1k").arg(bitsPerSecond / 1000));
    if (overHttps)
        start = withStream(start, {{QStringLiteral("protocol"), QStringLiteral("HTTPS")},
                                   {QStringLiteral("certificateFile"), localhost.certificateFile()}});
    Player player;
    PlayerRecorder recorder(player);
    player.togglePlayPause(start);
    QVERIFY2(waitForStatus(player, OnAir), qPrintable(player.errorText()));
    QCOMPARE(listenerView(server, QLatin1Char('/') + mount, 440, -9.5),
             expectedListenerView(sampleRate, bitsPerSecond, 440, -9.5));

    // The sine source's RMS level, about -9 dB, measured at the device's rate.
    QVERIFY(waitUntil(5000, [&] { return player.elapsed() > 0.0 && player.leftVolume() > 0; }));
    QVERIFY2(qAbs(player.leftVolume() - 77) <= 1, qPrintable(QString::number(player.leftVolume())));
    QCOMPARE(player.rightVolume(), player.leftVolume());

    player.togglePlayPause(start);
    QVERIFY(waitForStatus(player, Off));
    QTRY_COMPARE(recorder.statuses, QList<int>({Off, Changing, OnAir, Changing, Off}));
    QCOMPARE(recorder.progressTexts, QStringList({QString(), QStringLiteral("Opening input Tone generator"),
                                                  QStringLiteral("Connecting to remote server"), QString()}));
    QVERIFY(player.errorText().isEmpty());
    QCOMPARE(player.elapsed(), 0.0);
    QCOMPARE(player.leftVolume(), 0);
    QCOMPARE(player.song(), QString());
    QVERIFY(logLines(*log).filter(QStringLiteral("Streaming stopped")).isEmpty());
}

void TestPlayer::reportsAFailedStartAndStartsAgain_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QString>("stoppedLine");

    const int closedPort = freeLoopbackPort();
    // The mount is the test's own.
    const QString output = QStringLiteral("Could not open output icecast://source:****@127.0.0.1:%1/{mount}");
    QTest::newRow("nothing listening")
        << QStringLiteral("port") << QVariant(closedPort) << output.arg(closedPort)
        << QStringLiteral("Streaming stopped: Connection refused");
    QTest::newRow("wrong password")
        << QStringLiteral("password") << QVariant(QStringLiteral("not the password"))
        << output.arg(icecast.port())
        << QStringLiteral("Streaming stopped: Server returned 401 Unauthorized (authorization failed)");
    QTest::newRow("bit rate refused")
        << QStringLiteral("bitrate") << QVariant(QStringLiteral("fast"))
        << QStringLiteral("Could not open output codec (error Invalid argument)")
        << QStringLiteral("Streaming stopped: Invalid argument");
    QTest::newRow("no such device")
        << QStringLiteral("index") << QVariant(QStringLiteral("no-such-source"))
        << QStringLiteral("Cannot open input source") << QStringLiteral("Streaming stopped: ");
}

void TestPlayer::reportsAFailedStartAndStartsAgain()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QString, errorText);
    QFETCH(QString, stoppedLine);

    errorText.replace(QStringLiteral("{mount}"), mount);
    QVariantMap failing = settings(pulse.sourceName());
    if (key == QLatin1String("index"))
        failing = settings(value.toString());
    else
        failing = withStream(failing, {{key, value}});
    Player player;
    PlayerRecorder recorder(player);
    player.togglePlayPause(failing);
    QVERIFY(waitUntil(runTimeoutMs, [&] { return recorder.runsEnded == 1; }));
    QCOMPARE(player.status(), int(Error));
    QCOMPARE(player.errorText(), errorText);
    const QStringList lines = logLines(*log);
    const QStringList stopped = lines.filter(QStringLiteral("Streaming stopped"));
    QCOMPARE(stopped.size(), 1);
    QVERIFY2(stopped.first().startsWith(stoppedLine), qPrintable(stopped.first()));
    QVERIFY(lines.contains(errorText));
    QVERIFY(lines.filter(QStringLiteral("Error occurred")).isEmpty());
    QVERIFY(!recorder.statuses.contains(OnAir));

    startAndStopCleanly(player, settings(pulse.sourceName()));
}

void TestPlayer::refusedStartsAreNotRetried_data()
{
    QTest::addColumn<QString>("served");
    QTest::addColumn<QString>("certificateFile");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("stopped");
    QTest::addColumn<int>("connections");

    const QString unverified = QStringLiteral("Peer certificate failed verification");
    const QString failedIo = QStringLiteral("Input/output error");
    const QString unauthorized = QStringLiteral("Server returned 401 Unauthorized (authorization failed)");
    const QString missing = QStringLiteral("No such file or directory");
    const QString notPem = QStringLiteral("Invalid data found when processing input");
    QTest::newRow("plain, 401") << QString() << QString() << unauthorized << unauthorized << 1;
    QTest::newRow("self-signed") << QStringLiteral("localhost") << QString() << unverified << failedIo << 1;
    QTest::newRow("the file trusts another certificate")
        << QStringLiteral("localhost") << elsewhere.certificateFile() << unverified << failedIo << 1;
    QTest::newRow("trusted, for another host name")
        << QStringLiteral("elsewhere") << elsewhere.certificateFile()
        << QStringLiteral("The certificate's owner does not match hostname localhost") << failedIo << 1;
    QTest::newRow("missing certificate file")
        << QStringLiteral("localhost") << scratch.filePath(QStringLiteral("missing.pem")) << missing << missing << 0;
    QTest::newRow("certificate file not PEM")
        << QStringLiteral("localhost") << scratch.filePath(QStringLiteral("not-a-certificate.pem")) << notPem << notPem
        << 0;
}

void TestPlayer::refusedStartsAreNotRetried()
{
    QFETCH(QString, served);
    QFETCH(QString, certificateFile);
    QFETCH(QString, reason);
    QFETCH(QString, stopped);
    QFETCH(int, connections);

    // Our own server, with the certificate of the row; it answers 401 to a
    // request that it receives in full.
    const TestCertificate *certificate = nullptr;
    if (!served.isEmpty())
        certificate = served == QLatin1String("localhost") ? &localhost : &elsewhere;
    IcecastProxy server;
    server.setSourceMode(IcecastProxy::Mode::Refuse);
    QVERIFY(server.listen(0, certificate));
    Player player;
    PlayerRecorder recorder(player);
    player.setCaptureBackend(lavfi);
    player.togglePlayPause(certificate ? https(certificateFile, server.port()) : reconnecting(icecast, server.port()));
    QVERIFY(waitUntil(runTimeoutMs, [&] { return recorder.runsEnded == 1; }));

    QCOMPARE(player.status(), int(Error));
    const QString output = QStringLiteral("Could not open output icecast://source:****@%1:%2/%3")
                               .arg(certificate ? tlsIcecast.host() : icecast.host())
                               .arg(server.port())
                               .arg(mount);
    QCOMPARE(player.errorText(), connections == 0 ? QStringLiteral("Could not load certificate file %1 (error %2)")
                                                        .arg(certificateFile, reason)
                                                  : output);
    // Longer than the wait before the first try again.
    QTest::qWait(2500);
    const QStringList lines = logLines(*log);
    QVERIFY2(!lines.filter(reason).isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(lines.filter(QStringLiteral("Streaming stopped: ")),
             QStringList{QStringLiteral("Streaming stopped: ") + stopped});
    QVERIFY(lines.filter(QStringLiteral("reconnect"), Qt::CaseInsensitive).isEmpty());
    QCOMPARE(server.connections(), connections);
    // Over TLS the client may finish the handshake; it checks the certificate
    // before it sends a byte of its own.
    if (certificate) {
        QVERIFY(waitUntil(5000, [&] { return server.closedConnections() == connections; }));
        QCOMPARE(server.received(), QByteArray());
    }
}

void TestPlayer::reportsALostServerAndStartsAgain()
{
    IcecastServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QVariantMap lost = streamSettings(server, pulse.sourceName(), mount);

    Player player;
    PlayerRecorder recorder(player);
    player.togglePlayPause(lost);
    QVERIFY2(waitForStatus(player, OnAir), qPrintable(player.errorText()));
    server.stop();
    QVERIFY(waitUntil(runTimeoutMs, [&] { return recorder.runsEnded == 1; }));
    QCOMPARE(player.status(), int(Error));

    // One cause, as the write reported it, in the error, the log and the stop line.
    const QStringList lines = logLines(*log);
    const int written = lines.indexOf(QRegularExpression(QStringLiteral("^Could not write frame \\(error .+\\)$")));
    QVERIFY2(written >= 0, qPrintable(lines.join(QLatin1Char('\n'))));
    const QString cause = lines.at(written).section(QStringLiteral("(error "), 1).chopped(1);
    QCOMPARE(player.errorText(), QStringLiteral("Error occurred: ") + cause);
    QCOMPARE(lines.mid(written + 1).filter(QStringLiteral("Error occurred: ")), QStringList{player.errorText()});
    QCOMPARE(lines.filter(QStringLiteral("Streaming stopped: ")),
             QStringList{QStringLiteral("Streaming stopped: ") + cause});

    QVERIFY2(server.start(), qPrintable(server.errorString()));
    startAndStopCleanly(player, lost);
}

void TestPlayer::comesBackWithTheServer_data()
{
    QTest::addColumn<bool>("downAtStart");
    QTest::addColumn<QString>("cause");

    QTest::newRow("lost on the air") << false << QStringLiteral("Connection lost");
    QTest::newRow("down at the start") << true << QStringLiteral("Could not connect");
}

void TestPlayer::comesBackWithTheServer()
{
    QFETCH(bool, downAtStart);
    QFETCH(QString, cause);

    IcecastServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    Player player;
    player.setCaptureBackend(lavfi);
    PlayerRecorder recorder(player);
    if (downAtStart)
        server.stop();
    player.togglePlayPause(reconnecting(server, server.port()));
    if (!downAtStart) {
        QVERIFY2(waitForStatus(player, OnAir), qPrintable(player.errorText()));
        server.stop();
    }

    // Two failed tries, a second and then two seconds after the loss, with a
    // countdown to each. The try itself is too short to be seen.
    QVERIFY2(waitUntil(15000, [&] {
                 return recorder.progressTexts.contains(cause + QStringLiteral(", reconnecting in 4 s (try 3)"))
                     && logLines(*log).filter(failedTry).size() == 2;
             }),
             qPrintable(recorder.progressTexts.join(QLatin1Char('|'))));
    QVERIFY(recorder.progressTexts.contains(cause + QStringLiteral(", reconnecting in 2 s (try 2)")));
    QVERIFY(recorder.progressTexts.contains(cause + QStringLiteral(", reconnecting in 1 s (try 2)")));
    QCOMPARE(player.status(), int(Changing));
    QVERIFY(player.isPlaying());
    const QStringList lines = logLines(*log);
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^%1 \\(error .+\\)$").arg(cause))).size(), 1);
    QCOMPARE(lines.filter(failedTry),
             QStringList({QStringLiteral("Try 1 to reconnect failed (error Connection refused)"),
                          QStringLiteral("Try 2 to reconnect failed (error Connection refused)")}));
    QVERIFY(lines.filter(QStringLiteral("Streaming stopped")).isEmpty());

    // Back on the air at the first try after the server is.
    const double elapsedBefore = player.elapsed();
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const int failedTries = logLines(*log).filter(failedTry).size();
    QVERIFY2(waitForStatus(player, OnAir), qPrintable(logLines(*log).join(QLatin1Char('\n'))));
    QCOMPARE(logLines(*log).filter(QStringLiteral("Reconnected on try ")),
             QStringList{QStringLiteral("Reconnected on try %1").arg(failedTries + 1)});
    QVERIFY(player.progressText().isEmpty());
    QCOMPARE(listenerView(server, QLatin1Char('/') + mount, 1000, -24), expectedListenerView(44100, 320000, 1000, -24));
    // The elapsed time counts the whole run.
    QVERIFY(elapsedBefore > 2.0);
    QVERIFY(player.elapsed() > elapsedBefore);

    QVERIFY(stopAndWaitForOff(player) >= 0);
    QVERIFY(player.errorText().isEmpty());
}

void TestPlayer::goesOnAirBeforeAStopRequestedDuringSetUp()
{
    Player player;
    PlayerRecorder recorder(player);
    player.togglePlayPause(settings(pulse.sourceName()));
    QCOMPARE(player.status(), int(Changing));
    player.togglePlayPause(settings(pulse.sourceName()));
    QVERIFY(player.isStopRequested());
    QVERIFY(waitForStatus(player, Off));
    QTRY_COMPARE(recorder.statuses, QList<int>({Off, Changing, OnAir, Off}));
    QVERIFY(player.errorText().isEmpty());
    QVERIFY(logLines(*log).filter(QStringLiteral("Streaming stopped")).isEmpty());
}

void TestPlayer::shutdownGivesUpOnAHangingRun()
{
    // A "server" that accepts the connection and never answers.
    IcecastProxy silent;
    silent.setSourceMode(IcecastProxy::Mode::NeverAnswer);
    QVERIFY(silent.listen(0));
    auto player = std::make_unique<Player>();
    player->togglePlayPause(withStream(settings(pulse.sourceName()), {{QStringLiteral("port"), silent.port()}}));
    QVERIFY(waitUntil(runTimeoutMs, [&] { return silent.connections() > 0; }));
    QCOMPARE(player->progressText(), QStringLiteral("Connecting to remote server"));

    QElapsedTimer clock;
    clock.start();
    player->shutdown();
    QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(logLines(*log).constLast(), QStringLiteral("Timeout while shuting down ffmpeg thread!"));
    QCOMPARE(player->status(), int(Changing));

    // The connection gives up after its I/O time-out; destroying the Player
    // waits for that and for the end of the run.
    player.reset();
    QVERIFY(waitUntil(5000, [&] { return !logLines(*log).filter(QStringLiteral("Streaming stopped: ")).isEmpty(); }));
    QCOMPARE(logLines(*log).filter(QStringLiteral("Could not open output icecast://source:****@127.0.0.1:")).size(), 1);
}

void TestPlayer::endsARunPromptly_data()
{
    QTest::addColumn<int>("stall");
    QTest::addColumn<int>("ending");

    QTest::newRow("healthy, shutdown") << int(NoStall) << int(Shutdown);
    QTest::newRow("stalled, stop") << int(StallOnAir) << int(Stop);
    QTest::newRow("stalled, shutdown, then destroy") << int(StallOnAir) << int(ShutdownThenDestroy);
    QTest::newRow("stalled, destroy") << int(StallOnAir) << int(Destroy);
    QTest::newRow("stalled on air for 10 s") << int(StallOnAir) << int(NoAudio);
    QTest::newRow("stalled from the start for 10 s") << int(StallFromTheStart) << int(NoAudio);
}

void TestPlayer::endsARunPromptly()
{
    QFETCH(int, stall);
    QFETCH(int, ending);

    const QVariantMap desktop = settings(pulse.desktopSourceName());
    auto player = std::make_unique<Player>();
    PlayerRecorder recorder(*player);
    if (stall == StallFromTheStart)
        QVERIFY(pulse.setDesktopSourceSuspended(true));
    player->togglePlayPause(desktop);
    if (stall != StallFromTheStart) {
        QVERIFY2(waitUntil(runTimeoutMs, [&] { return player->status() == OnAir && player->elapsed() > 0.0; }),
                 qPrintable(player->errorText()));
    }
    if (stall == StallOnAir) {
        QVERIFY(pulse.setDesktopSourceSuspended(true));
        QTest::qWait(1000);
        const double stalledAt = player->elapsed();
        QTest::qWait(500);
        QCOMPARE(player->elapsed(), stalledAt);
    }

    QElapsedTimer clock;
    clock.start();
    if (ending == Stop) {
        player->togglePlayPause(desktop);
        QVERIFY(waitForStatus(*player, Off, 5000));
        QVERIFY2(clock.elapsed() <= stopBoundMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(player->errorText().isEmpty());
    }
    if (ending == Shutdown || ending == ShutdownThenDestroy) {
        player->shutdown();
        QVERIFY2(clock.elapsed() <= 2200, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(player->status(), int(Off));
        clock.restart();
    }
    if (ending == ShutdownThenDestroy || ending == Destroy) {
        player.reset();
        QVERIFY2(clock.elapsed() <= 2000, qPrintable(QString::number(clock.elapsed())));
        player = std::make_unique<Player>();
    }
    const QStringList lines = logLines(*log);
    if (ending == NoAudio) {
        QVERIFY(waitUntil(runTimeoutMs, [&] { return recorder.runsEnded == 1; }));
        // Counted from the last packet, which came a little before the stall.
        QVERIFY2(clock.elapsed() >= 8000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(player->status(), int(Error));
        QCOMPARE(player->errorText(), noAudio);
        QCOMPARE(recorder.statuses.contains(OnAir), stall == StallOnAir);
        const QStringList reported = logLines(*log);
        QVERIFY2(reported.contains(noAudio), qPrintable(reported.join(QLatin1Char('\n'))));
        QCOMPARE(reported.mid(reported.indexOf(noAudio)).filter(QStringLiteral("Streaming stopped")),
                 QStringList{QStringLiteral("Streaming stopped: Input/output error")});
        QVERIFY(reported.filter(QStringLiteral("Error occurred")).isEmpty());
    } else if (ending != Destroy) { // which interrupts the flush's last write
        QVERIFY(lines.filter(QStringLiteral("Streaming stopped")).isEmpty());
        QVERIFY(!lines.contains(QStringLiteral("Timeout while shuting down ffmpeg thread!")));
    }
    // Closed by the run, well before the server's own time-out for a silent source.
    QVERIFY(icecast.waitForMount(QLatin1Char('/') + mount, false, 2000));

    QVERIFY(pulse.setDesktopSourceSuspended(false));
    startAndStopCleanly(*player, desktop);
}

void TestPlayer::stopEndsAReconnectingRunAtOnce_data()
{
    QTest::addColumn<bool>("duringATry");
    QTest::newRow("waiting for the next try") << false;
    QTest::newRow("during a verified try") << true;
}

void TestPlayer::stopEndsAReconnectingRunAtOnce()
{
    QFETCH(bool, duringATry);

    Player player;
    player.setCaptureBackend(lavfi);
    IcecastProxy proxy;
    if (duringATry) {
        // Refused at the start, then a server that takes the try and never answers.
        proxy.setSourceMode(IcecastProxy::Mode::NeverAnswer);
        QVERIFY(proxy.listen(0));
        proxy.closeDoor();
        player.togglePlayPause(https(QString(), proxy.port()));
        QVERIFY(waitUntil(runTimeoutMs, [&] {
            return logLines(*log).contains(QStringLiteral("Could not connect (error Connection refused)"));
        }));
        QVERIFY(proxy.listen(0));
        QVERIFY(waitUntil(5000, [&] { return proxy.connections() > 0; }));
        QCOMPARE(player.progressText(), QStringLiteral("Reconnecting (try 1)"));
    } else {
        // Lost, and refused at each try: the door is closed.
        QVERIFY(proxy.listen(icecast.port()));
        player.togglePlayPause(reconnecting(icecast, proxy.port()));
        QVERIFY2(waitForStatus(player, OnAir), qPrintable(player.errorText()));
        proxy.closeDoor();
        proxy.dropConnections();
        QVERIFY(waitUntil(15000, [&] { return player.progressText().contains(QStringLiteral("in 2 s (try 2)")); }));
    }
    const int tries = logLines(*log).filter(failedTry).size();

    const qint64 stopMs = stopAndWaitForOff(player);
    qInfo("Stopped in %lld ms", stopMs);
    QVERIFY2(stopMs >= 0 && stopMs <= stopBoundMs, qPrintable(QString::number(stopMs)));
    QVERIFY(player.errorText().isEmpty());
    QTest::qWait(2500);
    QCOMPARE(logLines(*log).filter(failedTry).size(), tries);
}

void TestPlayer::runsAndLossesLeaveNothingBehind()
{
    IcecastProxy proxy;
    QVERIFY(proxy.listen(icecast.port()));
    Player player;
    player.setCaptureBackend(lavfi);
    int firstFiles = 0;
    int firstThreads = 0;
    for (int run = 1; run <= 10; ++run) {
        player.togglePlayPause(reconnecting(icecast, proxy.port()));
        QVERIFY2(waitForStatus(player, OnAir), qPrintable(player.errorText()));
        proxy.dropConnections();
        QVERIFY2(waitUntil(runTimeoutMs, [&] {
                     return player.status() == OnAir
                         && logLines(*log).filter(QStringLiteral("Reconnected on try ")).size() == run;
                 }),
                 qPrintable(logLines(*log).join(QLatin1Char('\n'))));
        QVERIFY(stopAndWaitForOff(player) >= 0);
        QVERIFY(icecast.waitForMount(QLatin1Char('/') + mount, false));
        if (run == 1) {
            firstFiles = openFileCount();
            firstThreads = threadCount();
        }
    }
    QVERIFY2(waitUntil(5000, [&] { return openFileCount() <= firstFiles && threadCount() <= firstThreads; }),
             qPrintable(QStringLiteral("files %1 (first %2), threads %3 (first %4)")
                            .arg(openFileCount()).arg(firstFiles).arg(threadCount()).arg(firstThreads)));
}

QTEST_GUILESS_MAIN(TestPlayer)
#include "tst_player.moc"
