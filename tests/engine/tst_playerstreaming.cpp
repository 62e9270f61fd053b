#include "engine/player.h"
#include "models/logsmodel.h"

#include "debugcapture.h"
#include "icecastserver.h"
#include "mediaprobe.h"
#include "pulseserver.h"
#include "streamsettings.h"
#include "threadnames.h"
#include "waituntil.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

constexpr int onAirTimeoutMs = 20000;
constexpr int endTimeoutMs = 20000;

// What the window would see: every distinct status and progress text, in the
// order in which they were read after each change notification.
class StateRecorder : public QObject
{
public:
    explicit StateRecorder(Player &observed)
        : player(observed)
    {
        connect(&observed, &Player::dataChanged, this, &StateRecorder::record, Qt::QueuedConnection);
        connect(&observed, &Player::hasShutdown, this, [this] { ++runsEnded; }, Qt::QueuedConnection);
        record();
    }

    void record()
    {
        const int status = player.status();
        if (statuses.isEmpty() || statuses.constLast() != status)
            statuses.append(status);
        const QString progress = player.progressText();
        if (progressTexts.isEmpty() || progressTexts.constLast() != progress)
            progressTexts.append(progress);
    }

    Player &player;
    QList<int> statuses;
    QStringList progressTexts;
    int runsEnded = 0;
};

const QString tone = QStringLiteral("Tone generator");
const QString pacedSine = QStringLiteral("sine=frequency=1000:sample_rate=48000,arealtime");
const QString finiteSine = QStringLiteral("sine=frequency=1000:sample_rate=48000:duration=2");

} // namespace

class TestPlayerStreaming : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void streamsTheCaptureDeviceToAListener_data();
    void streamsTheCaptureDeviceToAListener();
    void endsAtTheEndOfTheDevicesStream();
    void reportsFailedStartsAndStartsAgain_data();
    void reportsFailedStartsAndStartsAgain();
    void reportsALostServerAndStartsAgain();
    void connectsWithAnyPrintablePassword();
    void goesOnAirBeforeAStopRequestedDuringSetUp();
    void shutdownWaitsForAHealthyRun();
    void shutdownGivesUpOnAHangingRun();
    void startsAndStopsTwentyTimes();

private:
    QVariantMap settings(const QString &source, int sampleRate = 44100,
                         const QString &bitrate = QStringLiteral("128k")) const;
    QStringList logLines() const;
    // Waits until the shared server has let go of the last source's mount.
    bool mountIsFree() const;
    void startAndStopCleanly(Player &player, const QVariantMap &settings);

    IcecastServer icecast;
    PulseServer pulse;
    std::unique_ptr<LogsModel> log;
};

void TestPlayerStreaming::initTestCase()
{
    QVERIFY2(icecast.start(), qPrintable(icecast.errorString()));
    QVERIFY2(pulse.start(), qPrintable(pulse.errorString()));
    captureDebugOutput();
}

void TestPlayerStreaming::init()
{
    // The server frees a mount a moment after its source has gone.
    QVERIFY(mountIsFree());
    capturedDebugOutput().clear();
    log = std::make_unique<LogsModel>();
}

void TestPlayerStreaming::cleanup()
{
    log.reset();
}

QVariantMap TestPlayerStreaming::settings(const QString &source, int sampleRate, const QString &bitrate) const
{
    return streamSettings(icecast, source, QStringLiteral("live"), sampleRate, bitrate);
}

bool TestPlayerStreaming::mountIsFree() const
{
    return waitUntil(10000, [this] { return icecast.mountStatus(QStringLiteral("/live")).isEmpty(); });
}

QStringList TestPlayerStreaming::logLines() const
{
    return log->data(log->index(0, 0)).toString().split(QLatin1Char('\n'));
}

void TestPlayerStreaming::startAndStopCleanly(Player &player, const QVariantMap &settings)
{
    player.togglePlayPause(settings);
    QVERIFY2(waitUntil(onAirTimeoutMs, [&] { return player.status() == OnAir; }),
             qPrintable(logLines().mid(logLines().size() - 6).join(QLatin1Char('\n'))));
    player.togglePlayPause(settings);
    QVERIFY(waitUntil(endTimeoutMs, [&] { return player.status() == Off; }));
    QVERIFY(mountIsFree());
}

void TestPlayerStreaming::streamsTheCaptureDeviceToAListener_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<QString>("bitrate");
    QTest::addColumn<int>("bitsPerSecond");

    QTest::newRow("44100 Hz, 128k") << 44100 << QStringLiteral("128k") << 128000;
    QTest::newRow("22050 Hz, 64k") << 22050 << QStringLiteral("64k") << 64000;
    QTest::newRow("48000 Hz, 320k") << 48000 << QStringLiteral("320k") << 320000;
}

void TestPlayerStreaming::streamsTheCaptureDeviceToAListener()
{
    QFETCH(int, sampleRate);
    QFETCH(QString, bitrate);
    QFETCH(int, bitsPerSecond);

    Player player;
    StateRecorder recorder(player);
    player.togglePlayPause(settings(pulse.sourceName(), sampleRate, bitrate));
    QVERIFY2(waitUntil(onAirTimeoutMs, [&] { return player.status() == OnAir; }), qPrintable(player.errorText()));
    QVERIFY(player.isPlaying());

    // The server lists the stream's fields once audio flows.
    QCOMPARE(listedStreamFields(icecast, QStringLiteral("/live")), expectedStreamFields());

    const QJsonObject stream = probeFirstStream(icecast.listen(QStringLiteral("/live"), 5000));
    QCOMPARE(stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("mp3"));
    QCOMPARE(stream.value(QStringLiteral("sample_rate")).toString().toInt(), sampleRate);
    QCOMPARE(stream.value(QStringLiteral("channels")).toInt(), 2);
    QCOMPARE(stream.value(QStringLiteral("bit_rate")).toString().toInt(), bitsPerSecond);

    // The sine source's RMS level, about -9 dB, measured at the device's rate.
    QVERIFY(waitUntil(5000, [&] { return player.elapsed() > 0.0; }));
    QVERIFY(waitUntil(5000, [&] { return player.leftVolume() > 0; }));
    QVERIFY2(qAbs(player.leftVolume() - 77) <= 1, qPrintable(QString::number(player.leftVolume())));
    QCOMPARE(player.rightVolume(), player.leftVolume());

    player.togglePlayPause(settings(pulse.sourceName(), sampleRate, bitrate));
    QVERIFY(waitUntil(endTimeoutMs, [&] { return player.status() == Off; }));
    QVERIFY(waitUntil(1000, [&] { return recorder.statuses.constLast() == Off; }));
    QCOMPARE(recorder.statuses, QList<int>({Off, Changing, OnAir, Changing, Off}));
    QCOMPARE(recorder.progressTexts, QStringList({QString(), QStringLiteral("Opening input ") + tone,
                                                  QStringLiteral("Connecting to remote server"), QString()}));
    QVERIFY(player.errorText().isEmpty());
    QCOMPARE(player.elapsed(), 0.0);
    QCOMPARE(player.leftVolume(), 0);
    QVERIFY(!player.isPlaying());
    QCOMPARE(player.song(), QString());
    QVERIFY(!logLines().join(QLatin1Char('\n')).contains(QStringLiteral("Streaming stopped")));
    QVERIFY(logLines().contains(QStringLiteral("Opening device ") + tone + QStringLiteral(" (tone)")));
}

void TestPlayerStreaming::endsAtTheEndOfTheDevicesStream()
{
    Player player;
    player.setCaptureBackend({QStringLiteral("lavfi"), QString()});
    player.togglePlayPause(settings(finiteSine));
    QVERIFY(waitUntil(endTimeoutMs, [&] { return player.status() == Off; }));
    QVERIFY(logLines().contains(QStringLiteral("Streaming stopped: End of file")));
    QVERIFY(player.errorText().isEmpty());

    // The same run once more on this thread, for its result.
    QCOMPARE(player.runStream(), 0);
    QCOMPARE(player.status(), int(Off));
}

void TestPlayerStreaming::reportsFailedStartsAndStartsAgain_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QString>("stoppedLine");

    const int closedPort = freeLoopbackPort();
    const QString urlTemplate = QStringLiteral("icecast://source:****@127.0.0.1:%1/live");
    QTest::newRow("nothing listening")
        << QString() << QStringLiteral("port") << QVariant(closedPort)
        << QStringLiteral("Could not open output ") + urlTemplate.arg(closedPort) << QStringLiteral("Streaming stopped: Connection refused");
    QTest::newRow("wrong password")
        << QString() << QStringLiteral("password") << QVariant(QStringLiteral("not the password"))
        << QStringLiteral("Could not open output ") + urlTemplate.arg(icecast.port())
        << QStringLiteral("Streaming stopped: Server returned 401 Unauthorized (authorization failed)");
    QTest::newRow("bit rate refused")
        << QString() << QStringLiteral("bitrate") << QVariant(QStringLiteral("fast"))
        << QStringLiteral("Could not open output codec (error Invalid argument)")
        << QStringLiteral("Streaming stopped: Invalid argument");
    QTest::newRow("sample rate refused")
        << QString() << QStringLiteral("samplerate") << QVariant(7000)
        << QStringLiteral("Could not open output codec (error Invalid argument)")
        << QStringLiteral("Streaming stopped: Invalid argument");
    QTest::newRow("no such device")
        << QString() << QStringLiteral("index") << QVariant(QStringLiteral("no-such-source"))
        << QStringLiteral("Cannot open input source") << QStringLiteral("Streaming stopped: ");
    QTest::newRow("no such capture input")
        << QStringLiteral("no-such-input") << QString() << QVariant()
        << QStringLiteral("Cannot find format no-such-input!") << QStringLiteral("Streaming stopped: ");
}

void TestPlayerStreaming::reportsFailedStartsAndStartsAgain()
{
    QFETCH(QString, backend);
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QString, errorText);
    QFETCH(QString, stoppedLine);

    Player player;
    if (!backend.isEmpty())
        player.setCaptureBackend({backend, QString()});
    QVariantMap failing = settings(pulse.sourceName());
    const QString part = key == QLatin1String("index") ? QStringLiteral("liveSource") : QStringLiteral("stream");
    QVariantMap sub = failing.value(part).toMap();
    if (!key.isEmpty())
        sub.insert(key, value);
    failing.insert(part, sub);

    StateRecorder recorder(player);
    player.togglePlayPause(failing);
    QVERIFY(waitUntil(endTimeoutMs, [&] { return recorder.runsEnded == 1; }));
    QCOMPARE(player.status(), int(Error));
    QCOMPARE(player.errorText(), errorText);
    const QStringList lines = logLines();
    const QStringList stopped = lines.filter(QStringLiteral("Streaming stopped"));
    QCOMPARE(stopped.size(), 1);
    QVERIFY2(stopped.first().startsWith(stoppedLine), qPrintable(stopped.first()));
    QVERIFY(lines.contains(errorText));
    QVERIFY(!lines.join(QLatin1Char('\n')).contains(QStringLiteral("Error occurred")));
    QVERIFY(!recorder.statuses.contains(OnAir));

    player.setCaptureBackend(CaptureBackend::platformDefault());
    startAndStopCleanly(player, settings(pulse.sourceName()));
}

void TestPlayerStreaming::reportsALostServerAndStartsAgain()
{
    IcecastServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVariantMap lost = settings(pulse.sourceName());
    QVariantMap stream = lost.value(QStringLiteral("stream")).toMap();
    stream.insert(QStringLiteral("port"), server.port());
    lost.insert(QStringLiteral("stream"), stream);

    Player player;
    StateRecorder recorder(player);
    player.togglePlayPause(lost);
    QVERIFY2(waitUntil(onAirTimeoutMs, [&] { return player.status() == OnAir; }), qPrintable(player.errorText()));
    server.stop();
    QVERIFY(waitUntil(endTimeoutMs, [&] { return recorder.runsEnded == 1; }));
    QCOMPARE(player.status(), int(Error));
    QVERIFY(player.errorText().startsWith(QStringLiteral("Error occurred: ")));
    const QStringList lines = logLines();
    const int written = lines.indexOf(QRegularExpression(QStringLiteral("^Could not write frame \\(error .+\\)$")));
    QVERIFY2(written >= 0, qPrintable(lines.join(QLatin1Char('\n'))));
    const QString text = lines.at(written).section(QStringLiteral("(error "), 1).chopped(1);
    QCOMPARE(lines.mid(written + 1).filter(QStringLiteral("Error occurred: ")),
             QStringList{QStringLiteral("Error occurred: ") + text});
    QCOMPARE(lines.filter(QStringLiteral("Streaming stopped: ")), QStringList{QStringLiteral("Streaming stopped: ") + text});
    QCOMPARE(player.errorText(), QStringLiteral("Error occurred: ") + text);

    QVERIFY2(server.start(), qPrintable(server.errorString()));
    startAndStopCleanly(player, lost);
}

void TestPlayerStreaming::connectsWithAnyPrintablePassword()
{
    const QString password = QStringLiteral("p@ss/w:rd%41 ?#&<>\"'\\x{}[]=+;,~^`|$!*()");
    IcecastServer server;
    server.setSourcePassword(password);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVariantMap awkward = settings(pulse.sourceName());
    QVariantMap stream = awkward.value(QStringLiteral("stream")).toMap();
    stream.insert(QStringLiteral("port"), server.port());
    stream.insert(QStringLiteral("password"), password);
    awkward.insert(QStringLiteral("stream"), stream);

    Player player;
    QStringList shownTexts;
    connect(&player, &Player::dataChanged, &player, [&] {
        shownTexts << player.progressText() << player.errorText() << player.song();
    }, Qt::QueuedConnection);
    startAndStopCleanly(player, awkward);

    // A refused connection shows the URL, without the password.
    stream.insert(QStringLiteral("port"), freeLoopbackPort());
    awkward.insert(QStringLiteral("stream"), stream);
    StateRecorder recorder(player);
    player.togglePlayPause(awkward);
    QVERIFY(waitUntil(endTimeoutMs, [&] { return recorder.runsEnded == 1; }));
    QVERIFY(player.errorText().startsWith(QStringLiteral("Could not open output icecast://source:****@127.0.0.1:")));

    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(password));
    const QString everything = shownTexts.join(QLatin1Char('\n')) + logLines().join(QLatin1Char('\n'))
        + capturedDebugOutput().join(QLatin1Char('\n'));
    QVERIFY(logLines().filter(QStringLiteral("Output #0, mp3, to 'icecast://source:****@")).size() == 1);
    QVERIFY(!everything.contains(password));
    QVERIFY(!everything.contains(encoded));
    QVERIFY(!everything.contains(QStringLiteral("p@ss")));
}

void TestPlayerStreaming::goesOnAirBeforeAStopRequestedDuringSetUp()
{
    Player player;
    StateRecorder recorder(player);
    player.togglePlayPause(settings(pulse.sourceName()));
    QCOMPARE(player.status(), int(Changing));
    player.togglePlayPause(settings(pulse.sourceName()));
    QVERIFY(player.isStopRequested());
    QVERIFY(waitUntil(endTimeoutMs, [&] { return player.status() == Off; }));
    QVERIFY(waitUntil(1000, [&] { return recorder.statuses.constLast() == Off; }));
    QCOMPARE(recorder.statuses, QList<int>({Off, Changing, OnAir, Off}));
    QVERIFY(player.errorText().isEmpty());
    QVERIFY(!logLines().join(QLatin1Char('\n')).contains(QStringLiteral("Streaming stopped")));
}

void TestPlayerStreaming::shutdownWaitsForAHealthyRun()
{
    // The paced source delivers a packet every few milliseconds; the sine
    // source of the test server only every two seconds.
    Player player;
    player.setCaptureBackend({QStringLiteral("lavfi"), QString()});
    player.togglePlayPause(settings(pacedSine));
    QVERIFY2(waitUntil(onAirTimeoutMs, [&] { return player.status() == OnAir; }), qPrintable(player.errorText()));
    player.shutdown();
    QCOMPARE(player.status(), int(Off));
    QVERIFY(!player.isPlaying());
    QVERIFY(!logLines().contains(QStringLiteral("Timeout while shuting down ffmpeg thread!")));
    QVERIFY(mountIsFree());
}

void TestPlayerStreaming::shutdownGivesUpOnAHangingRun()
{
    // A "server" that accepts the connection and never answers.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QVariantMap hanging = settings(pulse.sourceName());
    QVariantMap stream = hanging.value(QStringLiteral("stream")).toMap();
    stream.insert(QStringLiteral("port"), silent.serverPort());
    hanging.insert(QStringLiteral("stream"), stream);

    auto player = std::make_unique<Player>();
    player->togglePlayPause(hanging);
    QVERIFY(waitUntil(onAirTimeoutMs, [&] { return silent.hasPendingConnections(); }));
    QCOMPARE(player->progressText(), QStringLiteral("Connecting to remote server"));

    QElapsedTimer clock;
    clock.start();
    player->shutdown();
    QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(logLines().constLast(), QStringLiteral("Timeout while shuting down ffmpeg thread!"));
    QCOMPARE(player->status(), int(Changing));

    // The connection gives up after its I/O time-out; destroying the Player
    // waits for that and for the end of the run.
    player.reset();
    QVERIFY(waitUntil(5000, [&] { return !logLines().filter(QStringLiteral("Streaming stopped: ")).isEmpty(); }));
    QCOMPARE(logLines().filter(QStringLiteral("Could not open output icecast://source:****@127.0.0.1:")).size(), 1);
}

void TestPlayerStreaming::startsAndStopsTwentyTimes()
{
    Player player;
    player.setCaptureBackend({QStringLiteral("lavfi"), QString()});
    const int threadsBefore = threadNames().size();
    for (int run = 0; run < 20; ++run) {
        StateRecorder recorder(player);
        player.togglePlayPause(settings(pacedSine));
        QVERIFY(waitUntil(onAirTimeoutMs, [&] { return recorder.statuses.contains(OnAir); }));
        player.togglePlayPause(settings(pacedSine));
        QVERIFY(waitUntil(endTimeoutMs, [&] { return recorder.statuses.constLast() == Off; }));
        QCOMPARE(recorder.statuses, QList<int>({Off, Changing, OnAir, Changing, Off}));
        QVERIFY(mountIsFree());
    }
    QVERIFY2(waitUntil(5000, [&] { return threadNames().size() <= threadsBefore; }),
             qPrintable(threadNames().join(QLatin1Char(','))));
}

QTEST_GUILESS_MAIN(TestPlayerStreaming)
#include "tst_playerstreaming.moc"
