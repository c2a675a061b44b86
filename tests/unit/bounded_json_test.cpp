// JSON from outside the program is read with limits checked while parsing: depth and keys per object, for
// the answer classifier, the job file and the ordered documents.
#include "domain/portal_errors.h"
#include "infrastructure/api/session_manager.h"
#include "infrastructure/store/json_job_store.h"
#include "support/async.h"
#include "util/bounded_json.h"

#include <QTemporaryDir>
#include <QTest>

using namespace loftbay;
using loftbay::test::runTask;

namespace {

std::string nested(int depth, char open = '[', char close = ']') {
    return std::string(size_t(depth), open) + std::string(size_t(depth), close);
}

std::string objectWithKeys(int keys) {
    std::string text = "{";
    for (int i = 0; i < keys; ++i) {
        if (i)
            text += ',';
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return text + "}";
}

} // namespace

class BoundedJsonTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void depthIsCheckedWhileParsing_data() {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("at the limit") << 64 << true;
        QTest::newRow("one deeper") << 65 << false;
        QTest::newRow("100,000 deep") << 100000 << false;
    }

    void depthIsCheckedWhileParsing() {
        QFETCH(int, depth);
        QFETCH(bool, accepted);
        QCOMPARE(parseBoundedJson(nested(depth)).has_value(), accepted);
        // Objects count as arrays do, mixed as well.
        std::string objects;
        for (int i = 0; i < depth; ++i)
            objects += (i % 2) ? "[" : "{\"a\":";
        for (int i = depth - 1; i >= 0; --i)
            objects += (i % 2) ? "]" : "}";
        QCOMPARE(parseBoundedJson(objects).has_value(), accepted);
        QCOMPARE(parseBoundedJson<nlohmann::ordered_json>(nested(depth), kOrderedJsonLimits).has_value(), accepted);
    }

    void keysPerObjectAreBounded() {
        // Ordered documents refuse an object beyond their key limit; sorted ones read many keys.
        const std::string atLimit = objectWithKeys(int(kOrderedJsonLimits.maxKeysPerObject));
        QVERIFY(parseBoundedJson<nlohmann::ordered_json>(atLimit, kOrderedJsonLimits));
        const std::string beyond = objectWithKeys(int(kOrderedJsonLimits.maxKeysPerObject) + 1);
        QVERIFY(!parseBoundedJson<nlohmann::ordered_json>(beyond, kOrderedJsonLimits));
        const auto many = parseBoundedJson(objectWithKeys(300000));
        QVERIFY(many);
        QCOMPARE(many->size(), size_t(300000));
        QCOMPARE((*many)["k299999"].get<int>(), 299999);
    }

    void malformedTextIsNone() {
        for (const char* text : {"", "{", "[1,", "{\"a\" 1}", "nul", "[1] 2"})
            QVERIFY2(!parseBoundedJson(std::string(text)), text);
        QCOMPARE(parseBoundedJson(std::string("{\"a\":[1,{\"b\":null}]}"))->dump(),
                 std::string("{\"a\":[1,{\"b\":null}]}"));
    }

    // An error value nested far too deep is no answer at all: a clean error, not a crash in its text.
    void classifierRefusesADeepAnswer_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("sign-in refused") << 401;
        QTest::newRow("ok") << 200;
        QTest::newRow("bad request") << 400;
    }

    void classifierRefusesADeepAnswer() {
        QFETCH(int, status);
        const QString body =
            QStringLiteral("{\"error\":") + QString::fromStdString(nested(100000, '[', ']')) + QStringLiteral("}");
        try {
            SessionManager::classify(status, QStringLiteral("application/json"), body);
            QFAIL("a deep answer was accepted");
        } catch (const PortalError& e) {
            QVERIFY(!e.message().isEmpty());
            QVERIFY(e.message().size() < 200);
        }
    }

    void deepJobFileIsAFormatError() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("jobs.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(nested(200000)));
        file.close();
        JsonJobStore store(path);
        // The unreadable file is set aside and the store starts empty, as with any other corrupt file.
        QVERIFY(runTask(store.all()).isEmpty());
        QVERIFY(QFile::exists(path + QStringLiteral(".bad")));
    }
};

QTEST_GUILESS_MAIN(BoundedJsonTest)
#include "bounded_json_test.moc"
