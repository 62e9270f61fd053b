#include "engine/player.h"
#include "models/logsmodel.h"

#include "debugcapture.h"
#include "icecastserver.h"
#include "playerharness.h"
#include "pulseserver.h"
#include "streamsettings.h"
#include "waituntil.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

const QString live = QStringLiteral("live");
const QString finiteSine = QStringLiteral("sine=frequency=1000:sample_rate=48000:duration=2");
const QString noAudio = QStringLiteral("No audio from the capture device for 10 s");

// How a run with a stalled device ends: by the user, or by itself.
enum Ending { Stop, ShutdownThenDestroy, Destroy, SilentOnAir, SilentFromTheStart };

} // namespace

// The Player against a private Icecast server and a private PulseAudio
// server: the tone source, and a desktop-like device that stalls without an
// error when its sink is suspended.
class TestPlayer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void streamsTheDeviceToAListener_data();
    void streamsTheDeviceToAListener();
    void endsCleanlyAtTheEndOfTheDevicesStream();
    void reportsAFailedStartAndStartsAgain_data();
    void reportsAFailedStartAndStartsAgain();
    void reportsALostServerAndStartsAgain();
    void goesOnAirBeforeAStopRequestedDuringSetUp();
    void shutdownWaitsForAHealthyRun();
    void shutdownGivesUpOnAHangingRun();
    void endsAStalledRun_data();
    void endsAStalledRun();

private:
    QVariantMap settings(const QString &source) const { return streamSettings(icecast, source, live); }
    QVariantMap stallingSettings() const { return settings(pulse.desktopSourceName()); }
    // The server frees a mount a moment after its source has gone.
    bool mountIsFree() const;
    void startAndStopCleanly(Player &player, const QVariantMap &settings);
    // On air with audio flowing, then the desktop device stalls.
    void goOnAirAndStall(Player &player);

    IcecastServer icecast;
    PulseServer pulse;
    std::unique_ptr<LogsModel> log;
    int threadsBefore = 0;
};

void TestPlayer::initTestCase()
{
    icecast.setSourcePassword(awkwardPassword);
    QVERIFY2(icecast.start(), qPrintable(icecast.errorString()));
    pulse.addDesktopSource();
    QVERIFY2(pulse.start(), qPrintable(pulse.errorString()));
    captureDebugOutput();
}

void TestPlayer::init()
{
    QVERIFY(mountIsFree());
    capturedDebugOutput().clear();
    log = std::make_unique<LogsModel>();
    threadsBefore = threadNames().size();
}

void TestPlayer::cleanup()
{
    QVERIFY(!showsThePassword(*log));
    // A capture thread left blocked in a stalled device ends once it delivers again.
    QVERIFY(pulse.setDesktopSourceSuspended(false));
    QVERIFY2(waitUntil(5000, [this] { return threadNames().size() <= threadsBefore; }),
             qPrintable(threadNames().join(QLatin1Char(','))));
    log.reset();
}

bool TestPlayer::mountIsFree() const
{
    return waitUntil(10000, [this] { return icecast.mountStatus(QStringLiteral("/live")).isEmpty(); });
}

void TestPlayer::startAndStopCleanly(Player &player, const QVariantMap &settings)
{
    player.togglePlayPause(settings);
    QVERIFY2(waitForStatus(player, OnAir), qPrintable(logTail(*log)));
    player.togglePlayPause(settings);
    QVERIFY(waitForStatus(player, Off));
    QVERIFY(mountIsFree());
}

void TestPlayer::goOnAirAndStall(Player &player)
{
    player.togglePlayPause(stallingSettings());
    QVERIFY2(waitUntil(runTimeoutMs, [&] { return player.status() == OnAir && player.elapsed() > 0.0; }),
             qPrintable(player.errorText()));
    QVERIFY(pulse.setDesktopSourceSuspended(true));
    QTest::qWait(1000);
    const double stalledAt = player.elapsed();
    QTest::qWait(500);
    QCOMPARE(player.elapsed(), stalledAt);
}

void TestPlayer::streamsTheDeviceToAListener_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("bitsPerSecond");

    QTest::newRow("resampled to 22050 Hz, 64k") << 22050 << 64000;
    QTest::newRow("48000 Hz, 320k") << 48000 << 320000;
}

void TestPlayer::streamsTheDeviceToAListener()
{
    QFETCH(int, sampleRate);
    QFETCH(int, bitsPerSecond);
    const QVariantMap settings = streamSettings(icecast, pulse.sourceName(), live, sampleRate,
                                                QStringLiteral("%1k").arg(bitsPerSecond / 1000));

    Player player;
    PlayerRecorder recorder(player);
    player.togglePlayPause(settings);
    QVERIFY2(waitForStatus(player, OnAir), qPrintable(player.errorText()));
    QCOMPARE(listenerView(icecast, QStringLiteral("/live")), expectedListenerView(sampleRate, bitsPerSecond));

    // The sine source's RMS level, about -9 dB, measured at the device's rate.
    QVERIFY(waitUntil(5000, [&] { return player.elapsed() > 0.0 && player.leftVolume() > 0; }));
    QVERIFY2(qAbs(player.leftVolume() - 77) <= 1, qPrintable(QString::number(player.leftVolume())));
    QCOMPARE(player.rightVolume(), player.leftVolume());

    player.togglePlayPause(settings);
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

void TestPlayer::endsCleanlyAtTheEndOfTheDevicesStream()
{
    Player player;
    player.setCaptureBackend(lavfi);
    player.togglePlayPause(settings(finiteSine));
    QVERIFY(waitForStatus(player, Off));
    QVERIFY(logLines(*log).contains(QStringLiteral("Streaming stopped: End of file")));
    QVERIFY(player.errorText().isEmpty());
}

void TestPlayer::reportsAFailedStartAndStartsAgain_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QString>("stoppedLine");

    const int closedPort = freeLoopbackPort();
    const QString output = QStringLiteral("Could not open output icecast://source:****@127.0.0.1:%1/live");
    QTest::newRow("nothing listening")
        << QString() << QStringLiteral("port") << QVariant(closedPort) << output.arg(closedPort)
        << QStringLiteral("Streaming stopped: Connection refused");
    QTest::newRow("wrong password")
        << QString() << QStringLiteral("password") << QVariant(QStringLiteral("not the password"))
        << output.arg(icecast.port())
        << QStringLiteral("Streaming stopped: Server returned 401 Unauthorized (authorization failed)");
    QTest::newRow("bit rate refused")
        << QString() << QStringLiteral("bitrate") << QVariant(QStringLiteral("fast"))
        << QStringLiteral("Could not open output codec (error Invalid argument)")
        << QStringLiteral("Streaming stopped: Invalid argument");
    QTest::newRow("no such device")
        << QString() << QStringLiteral("index") << QVariant(QStringLiteral("no-such-source"))
        << QStringLiteral("Cannot open input source") << QStringLiteral("Streaming stopped: ");
    QTest::newRow("no such capture input")
        << QStringLiteral("no-such-input") << QString() << QVariant()
        << QStringLiteral("Cannot find format no-such-input!") << QStringLiteral("Streaming stopped: ");
}

void TestPlayer::reportsAFailedStartAndStartsAgain()
{
    QFETCH(QString, backend);
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QString, errorText);
    QFETCH(QString, stoppedLine);

    QVariantMap failing = settings(pulse.sourceName());
    if (key == QLatin1String("index"))
        failing = settings(value.toString());
    else if (!key.isEmpty())
        failing = withStream(failing, {{key, value}});
    Player player;
    if (!backend.isEmpty())
        player.setCaptureBackend({backend, QString()});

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

    player.setCaptureBackend(CaptureBackend::platformDefault());
    startAndStopCleanly(player, settings(pulse.sourceName()));
}

void TestPlayer::reportsALostServerAndStartsAgain()
{
    IcecastServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QVariantMap lost = streamSettings(server, pulse.sourceName(), live);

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
    QCOMPARE(lines.filter(QStringLiteral("Streaming stopped: ")), QStringList{QStringLiteral("Streaming stopped: ") + cause});

    QVERIFY2(server.start(), qPrintable(server.errorString()));
    startAndStopCleanly(player, lost);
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

void TestPlayer::shutdownWaitsForAHealthyRun()
{
    Player player;
    player.setCaptureBackend(lavfi);
    player.togglePlayPause(settings(pacedSine));
    QVERIFY2(waitForStatus(player, OnAir), qPrintable(player.errorText()));
    player.shutdown();
    QCOMPARE(player.status(), int(Off));
    QVERIFY(!player.isPlaying());
    QVERIFY(!logLines(*log).contains(QStringLiteral("Timeout while shuting down ffmpeg thread!")));
    QVERIFY(mountIsFree());
}

void TestPlayer::shutdownGivesUpOnAHangingRun()
{
    // A "server" that accepts the connection and never answers.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    auto player = std::make_unique<Player>();
    player->togglePlayPause(withStream(settings(pulse.sourceName()), {{QStringLiteral("port"), silent.serverPort()}}));
    QVERIFY(waitUntil(runTimeoutMs, [&] { return silent.hasPendingConnections(); }));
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

void TestPlayer::endsAStalledRun_data()
{
    QTest::addColumn<int>("ending");
    QTest::newRow("stop") << int(Stop);
    QTest::newRow("shutdown, then destroy") << int(ShutdownThenDestroy);
    QTest::newRow("destroy") << int(Destroy);
    QTest::newRow("10 s without audio on air") << int(SilentOnAir);
    QTest::newRow("10 s without audio from the start") << int(SilentFromTheStart);
}

void TestPlayer::endsAStalledRun()
{
    QFETCH(int, ending);

    auto player = std::make_unique<Player>();
    PlayerRecorder recorder(*player);
    if (ending == SilentFromTheStart) {
        QVERIFY(pulse.setDesktopSourceSuspended(true));
        player->togglePlayPause(stallingSettings());
    } else {
        goOnAirAndStall(*player);
        if (QTest::currentTestFailed())
            return;
    }

    QElapsedTimer clock;
    clock.start();
    if (ending == Stop) {
        player->togglePlayPause(stallingSettings());
        QVERIFY(waitForStatus(*player, Off, 5000));
        QVERIFY2(clock.elapsed() <= 500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(player->errorText().isEmpty());
    }
    if (ending == ShutdownThenDestroy) {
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
    if (ending == SilentOnAir || ending == SilentFromTheStart) {
        QVERIFY(waitUntil(runTimeoutMs, [&] { return recorder.runsEnded == 1; }));
        // Counted from the last packet, which came a little before the stall.
        QVERIFY2(clock.elapsed() >= 8000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(player->status(), int(Error));
        QCOMPARE(player->errorText(), noAudio);
        QCOMPARE(recorder.statuses.contains(OnAir), ending == SilentOnAir);
        const QStringList reported = logLines(*log);
        QVERIFY2(reported.contains(noAudio), qPrintable(reported.join(QLatin1Char('\n'))));
        QCOMPARE(reported.mid(reported.indexOf(noAudio)).filter(QStringLiteral("Streaming stopped")),
                 QStringList{QStringLiteral("Streaming stopped: Input/output error")});
        QVERIFY(reported.filter(QStringLiteral("Error occurred")).isEmpty());
    } else if (ending != Destroy) { // which interrupts the flush's last write
        QVERIFY(logLines(*log).filter(QStringLiteral("Streaming stopped")).isEmpty());
    }
    // Closed by the run, well before the server's own time-out for a silent source.
    QVERIFY(waitUntil(2000, [this] { return icecast.mountStatus(QStringLiteral("/live")).isEmpty(); }));

    QVERIFY(pulse.setDesktopSourceSuspended(false));
    startAndStopCleanly(*player, stallingSettings());
}

QTEST_GUILESS_MAIN(TestPlayer)
#include "tst_player.moc"
