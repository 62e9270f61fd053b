#include "engine/player.h"
#include "models/logsmodel.h"

#include "debugcapture.h"
#include "icecastserver.h"
#include "mediaprobe.h"
#include "requestrecorder.h"
#include "streamsettings.h"
#include "testcertificate.h"
#include "waituntil.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int onAirTimeoutMs = 20000;
constexpr int endTimeoutMs = 20000;

const QString pacedSine = QStringLiteral("sine=frequency=1000:sample_rate=48000,arealtime");
// Every character that FFmpeg's URL parsing would trip over.
const QString awkwardPassword = QStringLiteral("p@ss/w:rd%41 ?#");

// The request's header lines, the Host line without its port.
QStringList headerLines(const QByteArray &request)
{
    QStringList lines = QString::fromUtf8(request.left(request.indexOf("\r\n\r\n"))).split(QStringLiteral("\r\n"));
    for (QString &line : lines) {
        if (line.startsWith(QLatin1String("Host: ")))
            line = line.section(QLatin1Char(':'), 0, 1);
    }
    return lines;
}

} // namespace

class TestPlayerTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void streamsToAServerTrustedThroughTheFile();
    void refusesAServerItCannotVerify_data();
    void refusesAServerItCannotVerify();
    void refusesAnUnusableCertificateFile_data();
    void refusesAnUnusableCertificateFile();
    void sendsTheRequestOfThePlainStream();
    void destroyingThePlayerInterruptsASilentServer();

private:
    // HTTPS to the TLS Icecast server, or to another port of the loopback host.
    QVariantMap tlsSettings(const QString &certificateFile, quint16 port = 0) const;
    QStringList logLines() const;
    // Runs a start that must fail and returns the log lines it wrote.
    QStringList failedStart(const QVariantMap &settings, Player &player);

    TestCertificate localhost;
    TestCertificate elsewhere;
    IcecastServer icecast;
    QTemporaryDir scratch;
    QString mount;
    int mountNumber = 0;
    std::unique_ptr<LogsModel> log;
};

void TestPlayerTls::initTestCase()
{
    QVERIFY2(localhost.generate(QStringLiteral("localhost")), qPrintable(localhost.errorString()));
    QVERIFY2(elsewhere.generate(QStringLiteral("elsewhere.invalid")), qPrintable(elsewhere.errorString()));
    icecast.setTlsCertificate(localhost);
    icecast.setSourcePassword(awkwardPassword);
    QVERIFY2(icecast.start(), qPrintable(icecast.errorString()));
    captureDebugOutput();
}

void TestPlayerTls::init()
{
    // Icecast 2.4.4 may keep the mount of a TLS source that has gone for a
    // while, so each test streams to a mount of its own.
    mount = QStringLiteral("live%1").arg(++mountNumber);
    capturedDebugOutput().clear();
    log = std::make_unique<LogsModel>();
}

void TestPlayerTls::cleanup()
{
    log.reset();
}

QVariantMap TestPlayerTls::tlsSettings(const QString &certificateFile, quint16 port) const
{
    return withStream(streamSettings(icecast, pacedSine, mount),
                      {{QStringLiteral("protocol"), QStringLiteral("HTTPS")},
                       {QStringLiteral("certificateFile"), certificateFile},
                       {QStringLiteral("port"), port ? port : icecast.port()}});
}

QStringList TestPlayerTls::logLines() const
{
    return log->data(log->index(0, 0)).toString().split(QLatin1Char('\n'));
}

QStringList TestPlayerTls::failedStart(const QVariantMap &settings, Player &player)
{
    int runsEnded = 0;
    QObject counter;
    connect(&player, &Player::hasShutdown, &counter, [&] { ++runsEnded; }, Qt::QueuedConnection);
    player.setCaptureBackend({QStringLiteral("lavfi"), QString()});
    player.togglePlayPause(settings);
    if (!waitUntil(endTimeoutMs, [&] { return runsEnded == 1; }))
        return {QStringLiteral("the run did not end")};
    return logLines();
}

void TestPlayerTls::streamsToAServerTrustedThroughTheFile()
{
    Player player;
    player.setCaptureBackend({QStringLiteral("lavfi"), QString()});
    const QVariantMap settings = tlsSettings(localhost.certificateFile());
    player.togglePlayPause(withStream(settings, {{QStringLiteral("samplerate"), 48000},
                                                 {QStringLiteral("bitrate"), QStringLiteral("96k")}}));
    QVERIFY2(waitUntil(onAirTimeoutMs, [&] { return player.status() == OnAir; }), qPrintable(player.errorText()));

    QCOMPARE(listedStreamFields(icecast, QLatin1Char('/') + mount), expectedStreamFields());

    const QJsonObject stream = probeFirstStream(icecast.listen(QLatin1Char('/') + mount, 5000));
    QCOMPARE(stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("mp3"));
    QCOMPARE(stream.value(QStringLiteral("sample_rate")).toString().toInt(), 48000);
    QCOMPARE(stream.value(QStringLiteral("channels")).toInt(), 2);
    QCOMPARE(stream.value(QStringLiteral("bit_rate")).toString().toInt(), 96000);

    player.togglePlayPause(settings);
    QVERIFY(waitUntil(endTimeoutMs, [&] { return player.status() == Off; }));
    const QString everything = logLines().join(QLatin1Char('\n')) + capturedDebugOutput().join(QLatin1Char('\n'));
    QVERIFY(!everything.contains(QStringLiteral("p@ss")));
    QVERIFY(!everything.contains(QStringLiteral("p%40ss")));
}

void TestPlayerTls::refusesAServerItCannotVerify_data()
{
    QTest::addColumn<bool>("ownListener");
    QTest::addColumn<bool>("servedFromElsewhere");
    QTest::addColumn<bool>("trustElsewhere");
    QTest::addColumn<QString>("reason");

    const QString unverified = QStringLiteral("Peer certificate failed verification");
    QTest::newRow("self-signed, Icecast") << false << false << false << unverified;
    QTest::newRow("self-signed, own listener") << true << false << false << unverified;
    QTest::newRow("the file trusts another certificate") << true << false << true << unverified;
    QTest::newRow("trusted, for another host name")
        << true << true << true << QStringLiteral("The certificate's owner does not match hostname localhost");
}

void TestPlayerTls::refusesAServerItCannotVerify()
{
    QFETCH(bool, ownListener);
    QFETCH(bool, servedFromElsewhere);
    QFETCH(bool, trustElsewhere);
    QFETCH(QString, reason);

    RequestRecorder recorder;
    QVERIFY(recorder.start(servedFromElsewhere ? &elsewhere : &localhost));
    const quint16 port = ownListener ? recorder.serverPort() : icecast.port();
    Player player;
    const QStringList lines =
        failedStart(tlsSettings(trustElsewhere ? elsewhere.certificateFile() : QString(), port), player);

    QCOMPARE(player.status(), int(Error));
    QCOMPARE(player.errorText(), QStringLiteral("Could not open output icecast://source:****@localhost:%1/%2").arg(port).arg(mount));
    QVERIFY2(!lines.filter(QRegularExpression(QStringLiteral("^\\[tls @ 0x[0-9a-f]+\\] ") + reason + QLatin1Char('$')))
                  .isEmpty(),
             qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(lines.filter(QStringLiteral("Streaming stopped: ")),
             QStringList{QStringLiteral("Streaming stopped: Input/output error")});
    QVERIFY(icecast.mountStatus(QLatin1Char('/') + mount).isEmpty());
    if (ownListener) {
        // The client may finish the handshake; it checks the certificate
        // before it sends a byte of its own.
        QCOMPARE(recorder.connections(), 1);
        QVERIFY(waitUntil(5000, [&] { return recorder.closedConnections() == 1; }));
        QCOMPARE(recorder.received(), QByteArray());
    }
}

void TestPlayerTls::refusesAnUnusableCertificateFile_data()
{
    QTest::addColumn<QString>("certificateFile");
    QTest::addColumn<QString>("reason");

    const QString notPem = scratch.filePath(QStringLiteral("not-a-certificate.pem"));
    QFile file(notPem);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("This is not a certificate.\n");
    file.close();

    QTest::newRow("missing") << scratch.filePath(QStringLiteral("missing.pem"))
                             << QStringLiteral("No such file or directory");
    QTest::newRow("not PEM") << notPem << QStringLiteral("Invalid data found when processing input");
}

void TestPlayerTls::refusesAnUnusableCertificateFile()
{
    QFETCH(QString, certificateFile);
    QFETCH(QString, reason);

    RequestRecorder recorder;
    QVERIFY(recorder.start(&localhost));
    Player player;
    const QStringList lines = failedStart(tlsSettings(certificateFile, recorder.serverPort()), player);

    QCOMPARE(player.status(), int(Error));
    QCOMPARE(player.errorText(),
             QStringLiteral("Could not load certificate file %1 (error %2)").arg(certificateFile, reason));
    QVERIFY(lines.contains(player.errorText()));
    QCOMPARE(lines.filter(QStringLiteral("Streaming stopped: ")), QStringList{QStringLiteral("Streaming stopped: ") + reason});
    QCOMPARE(recorder.connections(), 0);
}

void TestPlayerTls::sendsTheRequestOfThePlainStream()
{
    // The plain stream ignores the certificate file: only HTTPS uses it.
    RequestRecorder plain;
    QVERIFY(plain.start());
    Player plainPlayer;
    failedStart(withStream(tlsSettings(scratch.filePath(QStringLiteral("missing.pem")), plain.serverPort()),
                           {{QStringLiteral("protocol"), QStringLiteral("HTTP")}}),
                plainPlayer);
    RequestRecorder verified;
    QVERIFY(verified.start(&localhost));
    Player verifiedPlayer;
    failedStart(tlsSettings(localhost.certificateFile(), verified.serverPort()), verifiedPlayer);

    QCOMPARE(plainPlayer.errorText(), QStringLiteral("Could not open output icecast://source:****@localhost:%1/%2")
                                          .arg(plain.serverPort()).arg(mount));
    QCOMPARE(verified.handshakes(), 1);
    const QStringList request = headerLines(verified.received());
    QCOMPARE(request, headerLines(plain.received()));
    QCOMPARE(request.value(0), QStringLiteral("PUT /%1 HTTP/1.1").arg(mount));
    QVERIFY(request.contains(QStringLiteral("Ice-Name: Tavolin Test FM")));
    QVERIFY(request.contains(QStringLiteral("Authorization: Basic ")
                             + QString::fromLatin1(("source:" + awkwardPassword.toUtf8()).toBase64())));
    QVERIFY2(logLines().contains(QStringLiteral("Streaming stopped: Server returned 401 Unauthorized (authorization failed)")),
             qPrintable(logLines().join(QLatin1Char('\n'))));
}

void TestPlayerTls::destroyingThePlayerInterruptsASilentServer()
{
    RequestRecorder silent;
    QVERIFY(silent.start(&localhost, RequestRecorder::Silent));
    auto player = std::make_unique<Player>();
    player->setCaptureBackend({QStringLiteral("lavfi"), QString()});
    player->togglePlayPause(tlsSettings(localhost.certificateFile(), silent.serverPort()));
    QVERIFY(waitUntil(onAirTimeoutMs, [&] { return silent.received().contains("\r\n\r\n"); }));

    // Far within the connection's I/O time-out of 10 s.
    QElapsedTimer clock;
    clock.start();
    player.reset();
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

QTEST_GUILESS_MAIN(TestPlayerTls)
#include "tst_playertls.moc"
