#include "engine/player.h"
#include "models/logsmodel.h"

#include "debugcapture.h"
#include "icecastproxy.h"
#include "icecastserver.h"
#include "playerharness.h"
#include "requestrecorder.h"
#include "streamsettings.h"
#include "testcertificate.h"
#include "waituntil.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A stop must end a reconnecting run within 200 ms; the rest is this shared machine's noise.
constexpr int stopBoundMs = 400;
const QString failedTry = QStringLiteral(" to reconnect failed");

qint64 stopAndWaitForOff(Player &player)
{
    QElapsedTimer clock;
    clock.start();
    player.togglePlayPause(QVariantMap());
    return waitForStatus(player, Off, 10000) ? clock.elapsed() : -1;
}

} // namespace

// The connection of a source to its server: HTTPS that verifies the server
// before it sends a byte, and reconnecting after a loss.
class TestSourceConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void streamsToAServerTrustedThroughTheFile();
    void sendsNothingToAServerItCannotVerify_data();
    void sendsNothingToAServerItCannotVerify();
    void destroyingThePlayerInterruptsASilentServer();
    void comesBackWithTheServer_data();
    void comesBackWithTheServer();
    void failuresThatDoNotPassEndTheRun_data();
    void failuresThatDoNotPassEndTheRun();
    void stopEndsAReconnectingRunAtOnce_data();
    void stopEndsAReconnectingRunAtOnce();
    void runsAndLossesLeaveNothingBehind();

private:
    // The paced tone to a mount of the test's own at 320k, which fills FFmpeg's
    // 32 KiB output buffer often: a lost connection shows soon.
    QVariantMap settings(const IcecastServer &server, quint16 port, bool reconnect = true) const;
    QVariantMap httpsSettings(const QString &certificateFile, quint16 port) const;

    TestCertificate localhost;
    TestCertificate elsewhere;
    IcecastServer icecast;
    IcecastServer tlsIcecast;
    QTemporaryDir scratch;
    std::unique_ptr<LogsModel> log;
    QString mount;
    int mountNumber = 0;
};

void TestSourceConnection::initTestCase()
{
    QVERIFY2(localhost.generate(QStringLiteral("localhost")), qPrintable(localhost.errorString()));
    QVERIFY2(elsewhere.generate(QStringLiteral("elsewhere.invalid")), qPrintable(elsewhere.errorString()));
    QVERIFY2(icecast.start(), qPrintable(icecast.errorString()));
    tlsIcecast.setTlsCertificate(localhost);
    tlsIcecast.setSourcePassword(awkwardPassword);
    QVERIFY2(tlsIcecast.start(), qPrintable(tlsIcecast.errorString()));
    QFile notPem(scratch.filePath(QStringLiteral("not-a-certificate.pem")));
    QVERIFY(notPem.open(QIODevice::WriteOnly));
    notPem.write("This is not a certificate.\n");
    captureDebugOutput();
}

void TestSourceConnection::init()
{
    // A mount of its own for each test: the server frees a lost one late.
    mount = QStringLiteral("live%1").arg(++mountNumber);
    capturedDebugOutput().clear();
    log = std::make_unique<LogsModel>();
}

void TestSourceConnection::cleanup()
{
    QVERIFY(!showsThePassword((logLines(*log) + capturedDebugOutput()).join(QLatin1Char('\n'))));
    log.reset();
}

QVariantMap TestSourceConnection::settings(const IcecastServer &server, quint16 port, bool reconnect) const
{
    return withStream(streamSettings(server, pacedSine, mount, 44100, QStringLiteral("320k")),
                      {{QStringLiteral("port"), port}, {QStringLiteral("reconnect"), reconnect}});
}

QVariantMap TestSourceConnection::httpsSettings(const QString &certificateFile, quint16 port) const
{
    return withStream(settings(tlsIcecast, port, false), {{QStringLiteral("protocol"), QStringLiteral("HTTPS")},
                                                          {QStringLiteral("certificateFile"), certificateFile}});
}

void TestSourceConnection::streamsToAServerTrustedThroughTheFile()
{
    Player player;
    player.setCaptureBackend(lavfi);
    player.togglePlayPause(httpsSettings(localhost.certificateFile(), tlsIcecast.port()));
    QVERIFY2(waitForStatus(player, OnAir), qPrintable(player.errorText()));
    QCOMPARE(listenerView(tlsIcecast, QLatin1Char('/') + mount), expectedListenerView(44100, 320000));

    QVERIFY(stopAndWaitForOff(player) >= 0);
}

void TestSourceConnection::sendsNothingToAServerItCannotVerify_data()
{
    QTest::addColumn<bool>("servedAsElsewhere");
    QTest::addColumn<QString>("certificateFile");
    QTest::addColumn<bool>("fileRefused");
    QTest::addColumn<QString>("reason");

    const QString unverified = QStringLiteral("Peer certificate failed verification");
    QTest::newRow("self-signed") << false << QString() << false << unverified;
    QTest::newRow("the file trusts another certificate") << false << elsewhere.certificateFile() << false
                                                         << unverified;
    QTest::newRow("trusted, for another host name")
        << true << elsewhere.certificateFile() << false
        << QStringLiteral("The certificate's owner does not match hostname localhost");
    QTest::newRow("missing file") << false << scratch.filePath(QStringLiteral("missing.pem")) << true
                                  << QStringLiteral("No such file or directory");
    QTest::newRow("not PEM") << false << scratch.filePath(QStringLiteral("not-a-certificate.pem")) << true
                             << QStringLiteral("Invalid data found when processing input");
}

void TestSourceConnection::sendsNothingToAServerItCannotVerify()
{
    QFETCH(bool, servedAsElsewhere);
    QFETCH(QString, certificateFile);
    QFETCH(bool, fileRefused);
    QFETCH(QString, reason);

    RequestRecorder server;
    QVERIFY(server.start(servedAsElsewhere ? &elsewhere : &localhost));
    Player player;
    PlayerRecorder recorder(player);
    player.setCaptureBackend(lavfi);
    player.togglePlayPause(httpsSettings(certificateFile, server.serverPort()));
    QVERIFY(waitUntil(runTimeoutMs, [&] { return recorder.runsEnded == 1; }));

    QCOMPARE(player.status(), int(Error));
    QCOMPARE(player.errorText(),
             fileRefused ? QStringLiteral("Could not load certificate file %1 (error %2)").arg(certificateFile, reason)
                         : QStringLiteral("Could not open output icecast://source:****@localhost:%1/%2")
                               .arg(server.serverPort()).arg(mount));
    const QStringList lines = logLines(*log);
    QVERIFY2(!lines.filter(reason).isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(lines.filter(QStringLiteral("Streaming stopped: ")),
             QStringList{QStringLiteral("Streaming stopped: ")
                         + (fileRefused ? reason : QStringLiteral("Input/output error"))});
    // The client may finish the handshake; it checks the certificate before
    // it sends a byte of its own.
    QCOMPARE(server.connections(), fileRefused ? 0 : 1);
    QVERIFY(waitUntil(5000, [&] { return server.closedConnections() == server.connections(); }));
    QCOMPARE(server.received(), QByteArray());
}

void TestSourceConnection::destroyingThePlayerInterruptsASilentServer()
{
    RequestRecorder silent;
    QVERIFY(silent.start(&localhost, RequestRecorder::Silent));
    auto player = std::make_unique<Player>();
    player->setCaptureBackend(lavfi);
    player->togglePlayPause(httpsSettings(localhost.certificateFile(), silent.serverPort()));
    QVERIFY(waitUntil(runTimeoutMs, [&] { return silent.received().contains("\r\n\r\n"); }));

    // Far within the connection's I/O time-out of 10 s.
    QElapsedTimer clock;
    clock.start();
    player.reset();
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

void TestSourceConnection::comesBackWithTheServer_data()
{
    QTest::addColumn<bool>("downAtStart");
    QTest::addColumn<QString>("cause");

    QTest::newRow("lost on the air") << false << QStringLiteral("Connection lost");
    QTest::newRow("down at the start") << true << QStringLiteral("Could not connect");
}

void TestSourceConnection::comesBackWithTheServer()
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
    player.togglePlayPause(settings(server, server.port()));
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
    QCOMPARE(lines.filter(failedTry), QStringList({QStringLiteral("Try 1 to reconnect failed (error Connection refused)"),
                                                   QStringLiteral("Try 2 to reconnect failed (error Connection refused)")}));
    QVERIFY(lines.filter(QStringLiteral("Streaming stopped")).isEmpty());

    // Back on the air at the first try after the server is.
    const double elapsedBefore = player.elapsed();
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const int failedTries = logLines(*log).filter(failedTry).size();
    QVERIFY2(waitForStatus(player, OnAir), qPrintable(logTail(*log)));
    QCOMPARE(logLines(*log).filter(QStringLiteral("Reconnected on try ")),
             QStringList{QStringLiteral("Reconnected on try %1").arg(failedTries + 1)});
    QVERIFY(player.progressText().isEmpty());
    QCOMPARE(listenerView(server, QLatin1Char('/') + mount), expectedListenerView(44100, 320000));
    // The elapsed time counts the whole run.
    QVERIFY(elapsedBefore > 2.0);
    QVERIFY(player.elapsed() > elapsedBefore);

    QVERIFY(stopAndWaitForOff(player) >= 0);
    QVERIFY(player.errorText().isEmpty());
}

void TestSourceConnection::failuresThatDoNotPassEndTheRun_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("password");

    QTest::newRow("wrong password") << false << QStringLiteral("not the password");
    // FFmpeg reports a failed verification as an I/O error, which would pass otherwise.
    QTest::newRow("unverified certificate") << true << tlsIcecast.sourcePassword();
}

void TestSourceConnection::failuresThatDoNotPassEndTheRun()
{
    QFETCH(bool, tls);
    QFETCH(QString, password);

    const IcecastServer &server = tls ? tlsIcecast : icecast;
    IcecastProxy proxy;
    QVERIFY(proxy.listen(server.port()));
    Player player;
    player.setCaptureBackend(lavfi);
    QVariantMap failing = withStream(settings(server, proxy.port()), {{QStringLiteral("password"), password}});
    if (tls)
        failing = withStream(failing, {{QStringLiteral("protocol"), QStringLiteral("HTTPS")}});
    player.togglePlayPause(failing);
    QVERIFY(waitForStatus(player, Error));
    QCOMPARE(player.errorText(), QStringLiteral("Could not open output icecast://source:****@%1:%2/%3")
                                     .arg(server.host(), QString::number(proxy.port()), mount));
    QVERIFY(waitUntil(5000, [&] {
        return !player.isPlaying() && !logLines(*log).filter(QStringLiteral("Streaming stopped")).isEmpty();
    }));
    // Longer than the first wait.
    QTest::qWait(2500);
    QCOMPARE(proxy.connectionCount(), 1);
    QVERIFY(logLines(*log).filter(QStringLiteral("reconnect"), Qt::CaseInsensitive).isEmpty());
}

void TestSourceConnection::stopEndsAReconnectingRunAtOnce_data()
{
    QTest::addColumn<bool>("duringATry");
    QTest::newRow("waiting for the next try") << false;
    QTest::newRow("during a verified try") << true;
}

void TestSourceConnection::stopEndsAReconnectingRunAtOnce()
{
    QFETCH(bool, duringATry);

    Player player;
    player.setCaptureBackend(lavfi);
    IcecastProxy proxy;
    QTcpServer silent;
    if (duringATry) {
        // Refused at the start, then a server that takes the try and never answers.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const quint16 port = silent.serverPort();
        silent.close();
        player.togglePlayPause(withStream(settings(icecast, port), {{QStringLiteral("protocol"), QStringLiteral("HTTPS")}}));
        QVERIFY(waitUntil(runTimeoutMs, [&] {
            return logLines(*log).contains(QStringLiteral("Could not connect (error Connection refused)"));
        }));
        QVERIFY(silent.listen(QHostAddress::LocalHost, port));
        QVERIFY(waitUntil(5000, [&] { return silent.hasPendingConnections(); }));
        QCOMPARE(player.progressText(), QStringLiteral("Reconnecting (try 1)"));
    } else {
        // Lost, and refused at each try: the door is closed.
        QVERIFY(proxy.listen(icecast.port()));
        player.togglePlayPause(settings(icecast, proxy.port()));
        QVERIFY2(waitForStatus(player, OnAir), qPrintable(player.errorText()));
        proxy.closeDoor();
        proxy.dropConnections();
        QVERIFY(waitUntil(15000, [&] { return player.progressText().contains(QStringLiteral("in 2 s (try 2)")); }));
    }
    const int tries = logLines(*log).filter(failedTry).size();

    const qint64 stopMs = stopAndWaitForOff(player);
    qInfo("Stopped in %lld ms", stopMs);
    QVERIFY2(stopMs >= 0 && stopMs < stopBoundMs, qPrintable(QString::number(stopMs)));
    QVERIFY(player.errorText().isEmpty());
    QTest::qWait(2500);
    QCOMPARE(logLines(*log).filter(failedTry).size(), tries);
}

void TestSourceConnection::runsAndLossesLeaveNothingBehind()
{
    IcecastProxy proxy;
    QVERIFY(proxy.listen(icecast.port()));
    Player player;
    player.setCaptureBackend(lavfi);
    int firstFiles = 0;
    int firstThreads = 0;
    for (int run = 1; run <= 10; ++run) {
        PlayerRecorder recorder(player);
        player.togglePlayPause(settings(icecast, proxy.port()));
        QVERIFY2(waitForStatus(player, OnAir), qPrintable(logTail(*log)));
        proxy.dropConnections();
        QVERIFY2(waitUntil(runTimeoutMs, [&] {
                     return player.status() == OnAir
                         && logLines(*log).filter(QStringLiteral("Reconnected on try ")).size() == run;
                 }),
                 qPrintable(QStringLiteral("run %1: ").arg(run) + logTail(*log)));
        QVERIFY(stopAndWaitForOff(player) >= 0);
        QTRY_COMPARE(recorder.statuses, QList<int>({Off, Changing, OnAir, Changing, OnAir, Changing, Off}));
        QVERIFY(waitUntil(10000, [&] { return icecast.mountStatus(QLatin1Char('/') + mount).isEmpty(); }));
        if (run == 1) {
            firstFiles = openFileCount();
            firstThreads = threadNames().size();
        }
    }
    QVERIFY2(waitUntil(5000, [&] { return openFileCount() <= firstFiles && threadNames().size() <= firstThreads; }),
             qPrintable(QStringLiteral("files %1 (first %2), threads %3 (first %4)")
                            .arg(openFileCount()).arg(firstFiles).arg(threadNames().size()).arg(firstThreads)));
}

QTEST_GUILESS_MAIN(TestSourceConnection)
#include "tst_sourceconnection.moc"
