#include "engine/player.h"
#include "engine/shoutcasthandshake.h"
#include "models/logsmodel.h"
#include "models/playermodel.h"

#include "icecastproxy.h"
#include "icecastserver.h"
#include "playerharness.h"
#include "pulseserver.h"

#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QtTest>

#include <memory>

namespace {

// A stop must end a waiting run at once, where a broken one waits for seconds
// (a try, the device's 10 s); the margin is this shared machine's noise.
constexpr int stopBoundMs = 1000;
const QString noAudio = QStringLiteral("No audio from the capture device for 10 s");
const QString failedTry = QStringLiteral(" to reconnect failed");
const QString notConnected = QStringLiteral("Cannot update metadata: stream not connected!");

// Where a failed start connects to.
enum Door { TheServer, NothingListening, SignedForLocalhost, SignedForElsewhere, RefusingPassword, Silent };

// When the desktop device stalls, and how its run ends.
enum Stall { NoStall, StallOnAir, StallFromTheStart };
enum Ending { Shutdown, Stop, ShutdownThenDestroy, Destroy, NoAudio };
// How a run that lost its server goes on.
enum AfterLoss { BackOnAir, StopWhileWaiting, StopDuringATry, GiveUp };
// Where in a run its stop lands.
enum StopMoment { DuringTheOpen, OnTheAir, WaitingToReconnect };
// What befalls one stream of several.
enum Trouble { NoTrouble, ServerRestarted, ServerStopsReading, WrongPassword };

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
    void streamsEachCodec_data();
    void streamsEachCodec();
    void reportsAFailedStart_data();
    void reportsAFailedStart();
    void losesTheServer_data();
    void losesTheServer();
    void feedsSeveralServers_data();
    void feedsSeveralServers();
    void shutdownGivesUpOnAHangingRun();
    void endsARunPromptly_data();
    void endsARunPromptly();
    void leavesNothingBehind();
    void buildsTheShoutcastRequest();
    void readsTheShoutcastAnswer_data();
    void readsTheShoutcastAnswer();

private:
    QVariantMap settings(const QString &source) const { return streamSettings(icecast, source, mount); }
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
    int filesBefore = 0;
};

void TestPlayer::initTestCase()
{
    QVERIFY2(localhost.generate(QStringLiteral("localhost")), qPrintable(localhost.errorString()));
    QVERIFY2(elsewhere.generate(QStringLiteral("elsewhere.invalid")), qPrintable(elsewhere.errorString()));
    icecast.setSourcePassword(awkwardPassword);
    icecast.setShoutcastMount(QStringLiteral("/shoutcast"));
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
    // Qt's network threads, which the first title request starts, stay for good.
    QNetworkAccessManager().networkAccessible();
}

void TestPlayer::init()
{
    // Qt looks a host name up on a pooled thread that stays a while, and keeps
    // the answer for a minute: looked up before the test, "localhost" costs
    // the listener's visits and counts of an HTTPS stream no thread.
    bool lookedUp = false;
    QHostInfo::lookupHost(QStringLiteral("localhost"), this, [&lookedUp](const QHostInfo &) { lookedUp = true; });
    QVERIFY(waitUntil(5000, [&] { return lookedUp; }));
    mount = QStringLiteral("live%1").arg(++mountNumber);
    capturedDebugOutput().clear();
    log = std::make_unique<LogsModel>();
    threadsBefore = threadCount();
    filesBefore = openFileCount();
}

void TestPlayer::cleanup()
{
    QVERIFY(!showsThePassword(*log));
    // A capture thread left blocked in a stalled device ends once it delivers again.
    QVERIFY(pulse.setDesktopSourceSuspended(false));
    // Every run, lost connection and try gives back its threads and files.
    QVERIFY2(waitUntil(5000, [this] { return threadCount() <= threadsBefore && openFileCount() <= filesBefore; }),
             qPrintable(QStringLiteral("threads %1, files %2").arg(threadCount()).arg(openFileCount())));
    log.reset();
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
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("bitsPerSecond");

    QTest::newRow("resampled to 22050 Hz, 64k") << 22050 << 64000;
    QTest::newRow("48000 Hz, 320k") << 48000 << 320000;
}

void TestPlayer::streamsToAListener()
{
    QFETCH(int, sampleRate);
    QFETCH(int, bitsPerSecond);

    const QVariantMap start = streamSettings(icecast, pulse.sourceName(), mount, sampleRate,
                                             QStringLiteral("%1k").arg(bitsPerSecond / 1000));
    Player player;
    PlayerRecorder recorder(player);
    QElapsedTimer run;
    run.start();
    player.togglePlayPause(start);
    QVERIFY2(waitForStatus(player, OnAir), qPrintable(player.errorText()));
    QCOMPARE(listenerView(icecast, QLatin1Char('/') + mount, 440, -9.5),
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
    // The tone delivers a packet every 2 s, which the graph cuts into about 80
    // encoder frames: the window hears of it once, not once per frame.
    QVERIFY2(recorder.notifications <= 10 + run.elapsed() / 1000, qPrintable(QString::number(recorder.notifications)));
    // Nothing of the run stays on show.
    QCOMPARE((QVariantList{player.errorText(), player.elapsed(), player.leftVolume(), player.song()}),
             (QVariantList{QString(), 0.0, 0, QString()}));
    QVERIFY(logLines(*log).filter(QStringLiteral("Streaming stopped")).isEmpty());
    QVERIFY(logLines(*log).filter(QStringLiteral("Recording")).isEmpty()); // not asked for
}

void TestPlayer::streamsEachCodec_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("sampleRate"); // as listeners get it
    QTest::addColumn<bool>("serverShowsTitles");

    QTest::newRow("MP3") << QStringLiteral("MP3") << 44100 << true;
    QTest::newRow("AAC") << QStringLiteral("AAC") << 44100 << true;
    QTest::newRow("Opus, always at 48000 Hz") << QStringLiteral("Opus") << 48000 << false;
    QTest::newRow("Vorbis") << QStringLiteral("Vorbis") << 44100 << true;
    QTest::newRow("FLAC") << QStringLiteral("FLAC") << 44100 << false;
}

// Titles inside the stream are asked for in every row; only Ogg streams take them.
void TestPlayer::streamsEachCodec()
{
    QFETCH(QString, codec);
    QFETCH(int, sampleRate);
    QFETCH(bool, serverShowsTitles);

    // The title of a now-playing file is known at the start: an Ogg stream's
    // first comment header, in its second page, carries it.
    const QTemporaryDir recordings;
    const QString startTitle = QStringLiteral("Known - At The Start");
    QVERIFY(writeFile(recordings.filePath(QStringLiteral("now-playing.txt")), startTitle.toUtf8()));
    PlayerModel model;
    model.followMetadataFile(recordings.filePath(QStringLiteral("now-playing.txt")));
    Player &player = model.engine();
    player.setCaptureBackend(lavfi);
    model.togglePlayPause(withStream(streamSettings(icecast, pacedSine, mount, 44100, QStringLiteral("128k"), codec),
                                     {{QStringLiteral("inStreamTitles"), true},
                                      {QStringLiteral("record"), true},
                                      {QStringLiteral("recordFolder"), recordings.path()}}));
    QVERIFY2(waitForStatus(player, OnAir), qPrintable(player.errorText()));
    // A listener already connected when the title changes hears no gap.
    const QString title = QStringLiteral("Artist - Song in ") + codec;
    QTimer::singleShot(3000, &model, [&] { model.metadataUpdate(title); });
    const ListenerRecording heard = icecast.recordListener(QLatin1Char('/') + mount, 9000);
    QCOMPARE(heard.format().mid(0, 2), (QStringList{codec.toLower(), QString::number(sampleRate)}));
    QStringList gaps = toneGaps(heard, 1000, -24);
    // Ogg pages of about a second each, which Icecast holds back, keep the
    // newest audio from a listener: five seconds of the nine reach it at least.
    QVERIFY2(gaps.isEmpty() && heard.samples.size() > 5 * sampleRate, qPrintable(gaps.join(QLatin1Char('\n'))));
    QCOMPARE(heard.bytes.contains(title.toUtf8()), codecOf(codec).oggStream);
    const QByteArray beforeStartTitle = heard.bytes.left(heard.bytes.indexOf(startTitle.toUtf8()));
    QCOMPARE(beforeStartTitle.count("OggS"), codecOf(codec).oggStream ? 2 : 0);
    QCOMPARE(player.song(), title);

    const QString refused = QStringLiteral("The server takes no titles for %1 streams").arg(codec);
    if (serverShowsTitles) {
        QVERIFY(icecast.waitForTitle(QLatin1Char('/') + mount, title));
    } else {
        // Not asked again: the song changes at once.
        model.metadataUpdate(title + QLatin1Char('2'));
        QCOMPARE(player.song(), title + QLatin1Char('2'));
    }
    QCOMPARE(logLines(*log).filter(refused).size(), int(!serverShowsTitles));
    QCOMPARE(player.status(), int(OnAir));
    QVERIFY(stopAndWaitForOff(player) >= 0);

    const QStringList saved = QDir(recordings.path()).entryList({QStringLiteral("*") + codecOf(codec).fileExtension});
    QCOMPARE(saved.size(), 1);
    const ListenerRecording recorded = decodeFile(recordings.filePath(saved.constFirst()));
    QCOMPARE(recorded.format().mid(0, 2), heard.format().mid(0, 2));
    gaps = toneGaps(recorded, 1000, -24);
    QVERIFY2(gaps.isEmpty() && recorded.samples.size() > 8 * sampleRate, qPrintable(gaps.join(QLatin1Char('\n'))));
}

void TestPlayer::reportsAFailedStart_data()
{
    QTest::addColumn<int>("door");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QString>("logged"); // also in the log, when not the error text
    QTest::addColumn<QString>("stopped");

    const QString output = QStringLiteral("Could not open output icecast://source:****@{host}:{port}/{mount}");
    const QVariantMap https{{QStringLiteral("protocol"), QStringLiteral("HTTPS")}};
    const QString unverified = QStringLiteral("Peer certificate failed verification");
    const QString failedIo = QStringLiteral("Input/output error");
    const QString unauthorized = QStringLiteral("Server returned 401 Unauthorized (authorization failed)");
    const QString invalid = QStringLiteral("Invalid argument");
    const auto trusting = [&](const QString &file) {
        return QVariantMap{{QStringLiteral("protocol"), QStringLiteral("HTTPS")},
                           {QStringLiteral("certificateFile"), file}};
    };
    const QString missing = scratch.filePath(QStringLiteral("missing.pem"));
    const QString notPem = scratch.filePath(QStringLiteral("not-a-certificate.pem"));
    const QString unloadable = QStringLiteral("Could not load certificate file %1 (error %2)");
    const QVariantMap shoutcast{{QStringLiteral("protocol"), QStringLiteral("Shoutcast")},
                                {QStringLiteral("reconnect"), false}};
    QVariantMap shoutcastWrongPassword = shoutcast;
    shoutcastWrongPassword.insert(QStringLiteral("password"), QStringLiteral("not the password"));
    QTest::newRow("nothing listening, not reconnecting")
        << int(NothingListening) << pacedSine << QVariantMap{{QStringLiteral("reconnect"), false}} << output
        << QString() << QStringLiteral("Connection refused");
    QTest::newRow("wrong password")
        << int(TheServer) << pacedSine << QVariantMap{{QStringLiteral("password"), QStringLiteral("not the password")}}
        << output << unauthorized << unauthorized;
    QTest::newRow("bit rate refused")
        << int(TheServer) << pacedSine << QVariantMap{{QStringLiteral("bitrate"), QStringLiteral("fast")}}
        << QStringLiteral("The MP3 encoder does not take fast at 44100 Hz (error Invalid argument)") << QString()
        << invalid;
    QTest::newRow("too low a bit rate for Vorbis")
        << int(TheServer) << pacedSine
        << QVariantMap{{QStringLiteral("encoder"), QStringLiteral("Vorbis")}, {QStringLiteral("bitrate"), QStringLiteral("16k")},
                       {QStringLiteral("samplerate"), 48000}}
        << QStringLiteral("The Vorbis encoder does not take 16k at 48000 Hz (error Invalid argument)") << QString()
        << invalid;
    QTest::newRow("no such device") << int(TheServer) << QStringLiteral("no-such-source") << QVariantMap()
                                    << QStringLiteral("Cannot open input source") << QString() << invalid;
    // A stage that fails without a message of its own.
    QTest::newRow("a rate the resampler cannot take")
        << int(TheServer) << QStringLiteral("sine=sample_rate=2147483647") << QVariantMap()
        << QStringLiteral("Error occurred: Cannot allocate memory") << QString()
        << QStringLiteral("Cannot allocate memory");
    QTest::newRow("self-signed") << int(SignedForLocalhost) << pacedSine << https << output << unverified << failedIo;
    QTest::newRow("the file trusts another certificate")
        << int(SignedForLocalhost) << pacedSine << trusting(elsewhere.certificateFile()) << output << unverified
        << failedIo;
    QTest::newRow("trusted, for another host name")
        << int(SignedForElsewhere) << pacedSine << trusting(elsewhere.certificateFile()) << output
        << QStringLiteral("The certificate's owner does not match hostname localhost") << failedIo;
    QTest::newRow("missing certificate file")
        << int(SignedForLocalhost) << pacedSine << trusting(missing)
        << unloadable.arg(missing, QStringLiteral("No such file or directory")) << QString()
        << QStringLiteral("No such file or directory");
    // A Shoutcast DNAS refuses a wrong password in words, Icecast without a word.
    QTest::newRow("Shoutcast, password refused")
        << int(RefusingPassword) << pacedSine << shoutcast << QStringLiteral("The server refused the password")
        << QString() << QStringLiteral("Permission denied");
    QTest::newRow("Shoutcast, wrong password")
        << int(TheServer) << pacedSine << shoutcastWrongPassword
        << QStringLiteral("The server closed the connection before accepting the password") << QString()
        << QStringLiteral("End of file");
    QVariantMap shoutcastOpus = shoutcast;
    shoutcastOpus.insert(QStringLiteral("encoder"), QStringLiteral("Opus"));
    QTest::newRow("Shoutcast, an Ogg codec")
        << int(TheServer) << pacedSine << shoutcastOpus
        << QStringLiteral("Shoutcast servers take no Opus streams: choose MP3 or AAC") << QString() << invalid;
    QTest::newRow("Shoutcast, nothing on port + 1")
        << int(NothingListening) << pacedSine << shoutcast
        << QStringLiteral("Could not connect to {host}:{port} (error Connection refused)") << QString()
        << QStringLiteral("Connection refused");
    QTest::newRow("Shoutcast, never answers")
        << int(Silent) << pacedSine << shoutcast
        << QStringLiteral("No answer from {host}:{port} (error Connection timed out)") << QString()
        << QStringLiteral("Connection timed out");
    QTest::newRow("certificate file not PEM")
        << int(SignedForLocalhost) << pacedSine << trusting(notPem)
        << unloadable.arg(notPem, QStringLiteral("Invalid data found when processing input")) << QString()
        << QStringLiteral("Invalid data found when processing input");
}

void TestPlayer::reportsAFailedStart()
{
    QFETCH(int, door);
    QFETCH(QString, source);
    QFETCH(QVariantMap, changes);
    QFETCH(QString, errorText);
    QFETCH(QString, logged);
    QFETCH(QString, stopped);

    // Over TLS a server of the test's own, with the row's certificate; it
    // answers 401 to a request that it receives in full. A Shoutcast source
    // connects to the port above the one stored.
    const bool tls = door == SignedForLocalhost || door == SignedForElsewhere;
    const bool ownDoor = tls || door == RefusingPassword || door == Silent;
    const bool shoutcast = changes.value(QStringLiteral("protocol")) == QStringLiteral("Shoutcast");
    IcecastProxy own;
    own.setSourceMode(door == RefusingPassword ? IcecastProxy::Mode::RefusePassword
                      : door == Silent         ? IcecastProxy::Mode::NeverAnswer
                                               : IcecastProxy::Mode::Refuse);
    if (ownDoor)
        QVERIFY(own.listen(0, !tls ? nullptr : door == SignedForLocalhost ? &localhost : &elsewhere));
    const quint16 sourcePort = ownDoor ? own.port()
        : door == NothingListening     ? freeLoopbackPort()
                                       : quint16(icecast.port() + int(shoutcast));
    const IcecastServer &server = tls ? tlsIcecast : icecast;
    QVariantMap stream{{QStringLiteral("port"), sourcePort - int(shoutcast)}, {QStringLiteral("reconnect"), true}};
    stream.insert(changes);
    Player player;
    PlayerRecorder recorder(player);
    player.setCaptureBackend(lavfi);
    player.togglePlayPause(withStream(streamSettings(server, source, mount), stream));
    // A title refused meanwhile on the main thread hides nothing.
    player.reportError(notConnected);
    QVERIFY(waitUntil(runTimeoutMs, [&] { return recorder.runsEnded == 1; }));

    errorText.replace(QStringLiteral("{host}"), server.host())
        .replace(QStringLiteral("{port}"), QString::number(sourcePort));
    QCOMPARE(player.errorText(), errorText.replace(QStringLiteral("{mount}"), mount));
    const QStringList lines = logLines(*log);
    QVERIFY2(lines.contains(errorText) && !lines.filter(logged).isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(lines.filter(QStringLiteral("Streaming stopped")),
             QStringList{QStringLiteral("Streaming stopped: ") + stopped});
    // Only a stage that failed without a message of its own leaves it to the run.
    QCOMPARE(lines.filter(QStringLiteral("Error occurred")).size(), int(errorText.startsWith(QStringLiteral("Error"))));
    QVERIFY(lines.filter(QStringLiteral("reconnect"), Qt::CaseInsensitive).isEmpty());
    QVERIFY(!recorder.statuses.contains(OnAir));
    // Over TLS with a certificate file it can load, the client finishes the
    // handshake; it checks the certificate before it sends a byte of its own.
    // A Shoutcast source sends its password first.
    const int connections = (tls && errorText.startsWith(QStringLiteral("Could not open output"))) || shoutcast;
    QCOMPARE(own.connections(), ownDoor ? connections : 0);
    QVERIFY(waitUntil(5000, [&] { return own.closedConnections() == own.connections(); }));
    QCOMPARE(own.received(), ownDoor && shoutcast ? (awkwardPassword + QStringLiteral("\r\n")).toUtf8() : QByteArray());

    // The next start works, by the same protocol where the server takes it.
    const QVariantMap good = streamSettings(icecast, pacedSine, mount);
    startAndStopCleanly(player, shoutcast ? withStream(good, {{QStringLiteral("protocol"), QStringLiteral("Shoutcast")}})
                                          : good);
}

void TestPlayer::losesTheServer_data()
{
    QTest::addColumn<bool>("downAtStart");
    QTest::addColumn<bool>("overHttps");
    QTest::addColumn<int>("afterLoss");
    QTest::addColumn<QString>("codec");

    const QString mp3 = QStringLiteral("MP3");
    QTest::newRow("lost on the air") << false << false << int(BackOnAir) << mp3;
    // A new connection starts a new Ogg stream, headers first.
    QTest::newRow("Vorbis, lost on the air") << false << false << int(BackOnAir) << QStringLiteral("Vorbis");
    QTest::newRow("down at the start") << true << false << int(BackOnAir) << mp3;
    QTest::newRow("lost, stopped while it waits") << false << false << int(StopWhileWaiting) << mp3;
    // Over HTTPS a try that is never answered waits in the handshake.
    QTest::newRow("lost over HTTPS, stopped in a try") << false << true << int(StopDuringATry) << mp3;
    QTest::newRow("lost, not reconnecting") << false << false << int(GiveUp) << mp3;
}

void TestPlayer::losesTheServer()
{
    QFETCH(bool, downAtStart);
    QFETCH(bool, overHttps);
    QFETCH(int, afterLoss);
    QFETCH(QString, codec);

    // Lost as a network loses it: the door closes and the connection is cut.
    const IcecastServer &server = overHttps ? tlsIcecast : icecast;
    IcecastProxy door;
    QVERIFY(door.listen(server.port()));
    const QTemporaryDir recordings;
    // The paced tone at 320k fills FFmpeg's 32 KiB output buffer often, so
    // that a lost connection shows soon.
    QVariantMap settings = withStream(streamSettings(server, pacedSine, mount, 44100, QStringLiteral("320k"), codec),
                                      {{QStringLiteral("port"), door.port()},
                                       {QStringLiteral("reconnect"), afterLoss != GiveUp},
                                       {QStringLiteral("record"), true},
                                       {QStringLiteral("recordFolder"), recordings.path()}});
    if (overHttps)
        settings = withStream(settings, {{QStringLiteral("protocol"), QStringLiteral("HTTPS")},
                                         {QStringLiteral("certificateFile"), localhost.certificateFile()}});
    Player player;
    player.setCaptureBackend(lavfi);
    PlayerRecorder recorder(player);
    if (downAtStart)
        door.closeDoor();
    player.togglePlayPause(settings);
    if (!downAtStart) {
        QVERIFY2(waitForStatus(player, OnAir), qPrintable(player.errorText()));
        door.closeDoor();
        door.dropConnections();
    }
    if (afterLoss == GiveUp) {
        // One cause, as the write reported it, in the error, the log and the stop line.
        QVERIFY(waitUntil(runTimeoutMs, [&] { return recorder.runsEnded == 1; }));
        const QStringList lines = logLines(*log);
        const QRegularExpression writeFailed(QStringLiteral("^Could not write frame \\(error .+\\)$"));
        const int written = lines.indexOf(writeFailed);
        QVERIFY2(written >= 0, qPrintable(lines.join(QLatin1Char('\n'))));
        const QString cause = lines.at(written).section(QStringLiteral("(error "), 1).chopped(1);
        QCOMPARE(player.errorText(), QStringLiteral("Error occurred: ") + cause);
        QCOMPARE(lines.mid(written + 1).filter(QStringLiteral("Error occurred: ")), QStringList{player.errorText()});
        QCOMPARE(lines.filter(QStringLiteral("Streaming stopped: ")),
                 QStringList{QStringLiteral("Streaming stopped: ") + cause});
        QVERIFY(door.listen(server.port()));
        return startAndStopCleanly(player, settings);
    }

    // Two failed tries, a second and then two seconds after the loss, with a
    // countdown to each. The try itself is too short to be seen.
    const QString cause = downAtStart ? QStringLiteral("Could not connect") : QStringLiteral("Connection lost");
    QVERIFY2(waitUntil(15000, [&] {
                 return recorder.progressTexts.contains(cause + QStringLiteral(", reconnecting in 4 s (try 3)"))
                     && logLines(*log).filter(failedTry).size() == 2;
             }),
             qPrintable(recorder.progressTexts.join(QLatin1Char('|'))));
    QVERIFY(recorder.progressTexts.contains(cause + QStringLiteral(", reconnecting in 2 s (try 2)")));
    QVERIFY(recorder.progressTexts.contains(cause + QStringLiteral(", reconnecting in 1 s (try 2)")));
    QVERIFY(player.status() == Changing && player.isPlaying());
    const QStringList lines = logLines(*log);
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^%1 \\(error .+\\)$").arg(cause))).size(), 1);
    QCOMPARE(lines.filter(failedTry),
             QStringList({QStringLiteral("Try 1 to reconnect failed (error Connection refused)"),
                          QStringLiteral("Try 2 to reconnect failed (error Connection refused)")}));
    QVERIFY(lines.filter(QStringLiteral("Streaming stopped")).isEmpty());
    if (afterLoss == StopDuringATry) {
        door.setSourceMode(IcecastProxy::Mode::NeverAnswer);
        QVERIFY(door.listen(server.port()));
        QVERIFY(waitUntil(10000, [&] { return player.progressText() == QStringLiteral("Reconnecting (try 3)"); }));
    }
    if (afterLoss != BackOnAir) {
        const qint64 stopMs = stopAndWaitForOff(player);
        QVERIFY2(stopMs >= 0 && stopMs <= stopBoundMs, qPrintable(QString::number(stopMs)));
        QVERIFY(player.errorText().isEmpty());
        return;
    }

    // Back on the air at the first try after the server is.
    const double elapsedBefore = player.elapsed();
    QVERIFY(door.listen(server.port()));
    QVERIFY2(waitForStatus(player, OnAir, 10000), qPrintable(logLines(*log).join(QLatin1Char('\n'))));
    // The line is queued to the log's thread after the status.
    QTRY_COMPARE(logLines(*log).filter(QStringLiteral("Reconnected on try ")),
                 QStringList{QStringLiteral("Reconnected on try 3")});
    QVERIFY(player.progressText().isEmpty());
    QCOMPARE(listenerView(server, QLatin1Char('/') + mount, 1000, -24, codecOf(codec).oggStream ? 8000 : 4000),
             expectedListenerView(44100, 320000, 1000, -24, codec));
    // The elapsed time counts the whole run.
    QVERIFY(elapsedBefore > 2.0);
    QVERIFY(player.elapsed() > elapsedBefore);
    const double elapsed = player.elapsed();
    QVERIFY(stopAndWaitForOff(player) >= 0);
    QVERIFY(player.errorText().isEmpty());

    // The recording kept the whole run, the time off the air too: the tone in
    // every second, with the stream's rates.
    const QString saved = QStringLiteral("Recording saved: ");
    QTRY_COMPARE(logLines(*log).filter(saved).size(), 1);
    const QStringList savedLines = logLines(*log).filter(saved);
    const ListenerRecording recorded = decodeFile(savedLines.constFirst().mid(saved.size()));
    QCOMPARE(recorded.format(), (QStringList{codec.toLower(), QStringLiteral("44100"), QStringLiteral("2"),
                                             QStringLiteral("320000")}));
    const QStringList gaps = toneGaps(recorded, 1000, -24);
    QVERIFY2(gaps.isEmpty(), qPrintable(gaps.join(QLatin1Char('\n'))));
    const double seconds = recorded.samples.size() / 44100.0;
    QVERIFY2(qAbs(seconds - elapsed) <= 1.0, qPrintable(QStringLiteral("%1 s for %2 s").arg(seconds).arg(elapsed)));
}

void TestPlayer::feedsSeveralServers_data()
{
    QTest::addColumn<int>("trouble");
    QTest::newRow("three streams, two formats, two servers") << int(NoTrouble);
    QTest::newRow("one server restarted") << int(ServerRestarted);
    QTest::newRow("one server stops reading") << int(ServerStopsReading);
    QTest::newRow("one password refused") << int(WrongPassword);
}

// One run from the paced tone: MP3 to the plain server and, the same packets,
// to its Shoutcast port; Vorbis at 48000 Hz to another of its mounts, or to
// the HTTPS server, whose trouble is its own: the others and the recording
// keep the tone in every second, and the run stays on the air.
void TestPlayer::feedsSeveralServers()
{
    QFETCH(int, trouble);
    const QTemporaryDir recordings;
    const QString third = QLatin1Char('/') + mount + QLatin1Char('c');
    QVERIFY(icecast.waitForMount(QStringLiteral("/shoutcast"), false));
    IcecastProxy door;
    door.setSourceMode(IcecastProxy::Mode::StopReading);
    QVERIFY(door.listen(icecast.port()));
    // Over HTTPS where the server goes wrong; the title row's requests would
    // leave Qt's host-name lookup threads behind.
    const bool https = trouble == ServerRestarted || trouble == WrongPassword;
    QVariantMap vorbis{{QStringLiteral("protocol"), QStringLiteral("HTTPS")}, {QStringLiteral("name"), QStringLiteral("Vorbis")},
                       {QStringLiteral("certificateFile"), localhost.certificateFile()}};
    if (trouble == WrongPassword)
        vorbis.insert(QStringLiteral("password"), QStringLiteral("not the password"));
    if (!https)
        vorbis.insert(QStringLiteral("protocol"), QStringLiteral("HTTP"));
    if (trouble == ServerStopsReading)
        vorbis.insert(QStringLiteral("port"), door.port());
    const IcecastServer &thirdServer = https ? tlsIcecast : icecast;
    QVariantMap settings = withStream(streamSettings(icecast, pacedSine, mount),
                                      {{QStringLiteral("reconnect"), true}, {QStringLiteral("record"), true},
                                       {QStringLiteral("recordFolder"), recordings.path()}});
    const QVariantMap shoutcast = withStream(settings, {{QStringLiteral("protocol"), QStringLiteral("Shoutcast")}});
    settings.insert(QStringLiteral("streams"),
                    QVariantList{shoutcast.value(QStringLiteral("stream")),
                                 withStream(streamSettings(thirdServer, pacedSine, third.mid(1), 48000,
                                                           QStringLiteral("96k"), QStringLiteral("Vorbis")),
                                            vorbis)
                                     .value(QStringLiteral("stream"))});
    PlayerModel model;
    model.engine().setCaptureBackend(lavfi);
    const auto rows = [&] { return model.data(model.index(0, 0), PlayerModel::StreamsRole).toList(); };
    const auto state = [&](int stream) { return rows().value(stream).toMap().value(QStringLiteral("state")).toString(); };
    QStringList thirdStates;
    connect(&model, &QAbstractItemModel::dataChanged, this, [&] {
        if (thirdStates.isEmpty() || thirdStates.constLast() != state(2))
            thirdStates << state(2);
    });
    model.togglePlayPause(settings);
    const QString onAir = QStringLiteral("On Air");
    QVERIFY2(waitUntil(runTimeoutMs, [&] {
                 return state(0) == onAir && state(1) == onAir && (trouble == WrongPassword || state(2) == onAir);
             }),
             qPrintable(logLines(*log).join(QLatin1Char('\n'))));

    if (trouble == NoTrouble) {
        model.metadataUpdate(QStringLiteral("Several - Servers"));
        QVERIFY(icecast.waitForTitle(QLatin1Char('/') + mount, QStringLiteral("Several - Servers")));
        QVERIFY(icecast.waitForTitle(QStringLiteral("/shoutcast"), QStringLiteral("Several - Servers")));
        QVERIFY(icecast.waitForTitle(third, QStringLiteral("Several - Servers")));
        for (const QString &listener : {QLatin1Char('/') + mount, QStringLiteral("/shoutcast"), third}) {
            const ListenerRecording heard = icecast.recordListener(listener, 4000);
            QCOMPARE(heard.format().constFirst(), listener == third ? QStringLiteral("vorbis") : QStringLiteral("mp3"));
            QCOMPARE(toneGaps(heard, 1000, -24), QStringList());
        }
    } else if (trouble == WrongPassword) {
        QVERIFY(waitUntil(5000, [&] { return state(2).startsWith(QStringLiteral("Could not open output")); }));
        QCOMPARE(model.data(model.index(0, 0), PlayerModel::StreamsOnAirRole).toString(),
                 QStringLiteral("2 of 3 streams on air"));
        QCOMPARE(logLines(*log).filter(QStringLiteral("[Vorbis] Could not open output")).size(), 1);
    } else {
        if (trouble == ServerRestarted)
            QTimer::singleShot(2000, this, [this] {
                tlsIcecast.stop();
                QVERIFY(tlsIcecast.start());
            });
        const ListenerRecording heard = icecast.recordListener(QLatin1Char('/') + mount, 15000);
        QCOMPARE(toneGaps(heard, 1000, -24), QStringList());
        QVERIFY2(waitUntil(runTimeoutMs, [&] { return thirdStates.filter(QStringLiteral("Reconnecting in")).size() > 0; }),
                 qPrintable(thirdStates.join(QLatin1Char('|'))));
        if (trouble == ServerRestarted) {
            QVERIFY(waitUntil(runTimeoutMs, [&] { return state(2) == onAir; }));
            QCOMPARE(toneGaps(tlsIcecast.recordListener(third, 4000), 1000, -24), QStringList());
        }
    }
    QCOMPARE(model.data(model.index(0, 0), PlayerModel::StatusRole).toString(), onAir);
    QVERIFY(stopAndWaitForOff(model.engine()) >= 0);
    const QStringList saved = QDir(recordings.path()).entryList({QStringLiteral("*.mp3")});
    QCOMPARE(saved.size(), 1);
    QCOMPARE(toneGaps(decodeFile(recordings.filePath(saved.constFirst())), 1000, -24), QStringList());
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

    player->shutdown();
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
    QTest::newRow("stalled from the start, stop") << int(StallFromTheStart) << int(Stop);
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
        // Stalled: the clock stops within a second.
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
        clock.restart();
    }
    if (ending == ShutdownThenDestroy || ending == Destroy) {
        player.reset();
        QVERIFY2(clock.elapsed() <= 2000, qPrintable(QString::number(clock.elapsed())));
        player = std::make_unique<Player>();
    }
    if (ending == NoAudio)
        QVERIFY(waitUntil(runTimeoutMs, [&] { return recorder.runsEnded == 1; }));
    const QStringList lines = logLines(*log);
    if (ending == NoAudio) {
        // Counted from the last packet, which came a little before the stall.
        QVERIFY2(clock.elapsed() >= 8000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(player->errorText(), noAudio);
        QCOMPARE(recorder.statuses.contains(OnAir), stall == StallOnAir);
        QVERIFY2(lines.contains(noAudio), qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(lines.mid(lines.indexOf(noAudio)).filter(QStringLiteral("Streaming stopped")),
                 QStringList{QStringLiteral("Streaming stopped: Input/output error")});
        QVERIFY(lines.filter(QStringLiteral("Error occurred")).isEmpty());
    } else if (ending != Destroy) { // which interrupts the flush's last write
        QVERIFY(lines.filter(QStringLiteral("Streaming stopped")).isEmpty());
        QVERIFY(!lines.contains(QStringLiteral("Timeout while shuting down ffmpeg thread!")));
    }
    // Closed by the run, well before the server's own time-out for a silent source.
    QVERIFY(icecast.waitForMount(QLatin1Char('/') + mount, false, 2000));

    QVERIFY(pulse.setDesktopSourceSuspended(false));
    startAndStopCleanly(*player, desktop);
}

// Runs on the desktop device, stopped on the air anywhere in its 100 ms
// fragments and while waiting to reconnect: each has closed the device and
// its sound server connection by the time it reports its end. Stopped during
// the device open, it closes it within a second; its thread is gone then too.
void TestPlayer::leavesNothingBehind()
{
    const QVariantMap onAir = settings(pulse.desktopSourceName());
    QVariantMap unreachable =
        withStream(onAir, {{QStringLiteral("port"), freeLoopbackPort()}, {QStringLiteral("reconnect"), true}});
    // Two streams that wait: the run plays, as with one stream, and a tap stops it.
    unreachable.insert(QStringLiteral("streams"), QVariantList{unreachable.value(QStringLiteral("stream"))});
    Player player;
    PlayerRecorder recorder(player);
    // On the air first: the null sink under the device delivers its very first
    // fragment only after its idle latency of about 2 s, which no stop shortens.
    for (int cycle = 1; cycle <= 24; ++cycle) {
        const StopMoment moment = cycle <= 12 ? OnTheAir : cycle % 2 ? DuringTheOpen : WaitingToReconnect;
        player.togglePlayPause(moment == WaitingToReconnect ? unreachable : onAir);
        if (moment == OnTheAir) {
            QVERIFY2(waitForStatus(player, OnAir), qPrintable(player.errorText()));
            QTest::qWait(cycle * 37 % 100);
        } else if (moment == WaitingToReconnect) {
            // Playing only once its streams wait to connect again.
            QVERIFY(waitUntil(runTimeoutMs, [&] { return player.isPlaying(); }));
        }
        player.togglePlayPause(onAir);
        QVERIFY(waitUntil(runTimeoutMs, [&] { return recorder.runsEnded == cycle; }));
        // A reader still opening the device may close it a moment after the end.
        const auto filesBack = [this] { return openFileCount() == filesBefore; };
        QVERIFY2(moment == DuringTheOpen ? waitUntil(1000, filesBack) : filesBack(),
                 qPrintable(openFiles().join(QLatin1Char(' '))));
        QVERIFY(waitUntil(1000, [this] { return threadCount() <= threadsBefore; }));
    }
    QVERIFY(player.errorText().isEmpty());
}

// The Shoutcast handshake as texts, without a server. An awkward password,
// name and genre: each stays on its line, as UTF-8; a line break inside a
// value cannot start a header of its own.
void TestPlayer::buildsTheShoutcastRequest()
{
    QCOMPARE(shoutcastPasswordLine(QStringLiteral("p@ss:#2 \u00e9")), QByteArray("p@ss:#2 \xc3\xa9\r\n"));
    QCOMPARE(shoutcastPasswordLine(QStringLiteral("secret\r\nicy-pub:1")), QByteArray("secret  icy-pub:1\r\n"));
    const ShoutcastStream stream{QStringLiteral("Caf\u00e9 FM\nicy-pub:1"), QStringLiteral("Rock, Pop & Jazz"),
                                 QStringLiteral("http://radio.invalid/?a=1&b=2"), QString(), 128000,
                                 QStringLiteral("audio/mpeg")};
    QCOMPARE(shoutcastHeaders(stream), QByteArray("icy-name:Caf\xc3\xa9 FM icy-pub:1\r\n"
                                                  "icy-genre:Rock, Pop & Jazz\r\n"
                                                  "icy-url:http://radio.invalid/?a=1&b=2\r\n"
                                                  "icy-description:\r\n"
                                                  "icy-br:128\r\n"
                                                  "icy-pub:0\r\n"
                                                  "content-type:audio/mpeg\r\n\r\n"));
}

void TestPlayer::readsTheShoutcastAnswer_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("answer");

    QTest::newRow("part of the first line") << QByteArray("OK") << int(ShoutcastAnswer::Incomplete);
    QTest::newRow("accepted, as Icecast answers") << QByteArray("OK2\r\nicy-caps:11\r\n\r\n")
                                                  << int(ShoutcastAnswer::Accepted);
    QTest::newRow("refused, as a DNAS answers") << QByteArray("invalid password\r\n")
                                                << int(ShoutcastAnswer::Refused);
    QTest::newRow("an HTTP server") << QByteArray("HTTP/1.1 400 Bad Request\r\n") << int(ShoutcastAnswer::Refused);
    QTest::newRow("garbage without a line end") << QByteArray(300, 'x') << int(ShoutcastAnswer::Refused);
}

void TestPlayer::readsTheShoutcastAnswer()
{
    QFETCH(QByteArray, received);
    QFETCH(int, answer);
    QCOMPARE(int(readShoutcastAnswer(received)), answer);
}

QTEST_GUILESS_MAIN(TestPlayer)
#include "tst_player.moc"
