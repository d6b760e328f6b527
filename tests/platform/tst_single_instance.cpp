// One copy of the program for the user (platform::SingleInstance), in this process: the first
// claim holds, a later one finds it held and its request to come to the front reaches the first
// (also one made before the first listens), and the claim goes with the first. Each test claims
// a name of its own in a runtime folder of its own. (The real program started twice:
// tests/ui/tst_second_copy_ui.cpp.)

#include "platform/single_instance.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using platform::SingleInstance;

class SingleInstanceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void laterCopiesAskTheFirst();
    void requestBeforeTheFirstListens();
    void claimGoesWithTheFirst();
    void namesAreSeparate();

private:
    std::unique_ptr<QTemporaryDir> _runtime;
    QByteArray _savedRuntime;
    QString _name;
};

void SingleInstanceTest::init() {
    _runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(_runtime->isValid());
    _savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_runtime->path()));
    _name = QStringLiteral("tst-single-instance-%1").arg(QCoreApplication::applicationPid());
}

void SingleInstanceTest::cleanup() {
    qputenv("XDG_RUNTIME_DIR", _savedRuntime);
    _runtime.reset();
}

void SingleInstanceTest::laterCopiesAskTheFirst() {
    SingleInstance first(_name);
    QVERIFY(first.isFirst());
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    first.listen();
    QVERIFY(!first.askFirstToRaise()); // the first asks no one
    QCOMPARE(raised.count(), 0);

    for (int copy = 1; copy <= 2; ++copy) {
        SingleInstance later(_name);
        QVERIFY(!later.isFirst());
        later.listen(); // a later copy hears nothing
        QVERIFY(later.askFirstToRaise());
        QTRY_COMPARE(raised.count(), copy);
    }
    QVERIFY(first.isFirst());
}

void SingleInstanceTest::requestBeforeTheFirstListens() {
    // a second copy started while the first one is still opening its window
    SingleInstance first(_name);
    QVERIFY(first.isFirst());
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    {
        SingleInstance later(_name);
        QVERIFY(later.askFirstToRaise());
    }
    first.listen();
    QTRY_COMPARE(raised.count(), 1);
}

void SingleInstanceTest::claimGoesWithTheFirst() {
    auto first = std::make_unique<SingleInstance>(_name);
    QVERIFY(first->isFirst());
    QVERIFY(!SingleInstance(_name).isFirst());
    QVERIFY(SingleInstance(_name).askFirstToRaise()); // a request that the first never hears
    first.reset();
    // the next copy is the first again, and hears its own later copies
    SingleInstance next(_name);
    QVERIFY(next.isFirst());
    QSignalSpy raised(&next, &SingleInstance::raiseRequested);
    next.listen();
    QCOMPARE(raised.count(), 0); // the old copy's requests went with it
    QVERIFY(SingleInstance(_name).askFirstToRaise());
    QTRY_COMPARE(raised.count(), 1);
}

void SingleInstanceTest::namesAreSeparate() {
    SingleInstance first(_name);
    QVERIFY(first.isFirst());
    SingleInstance other(_name + QStringLiteral("-other"));
    QVERIFY(other.isFirst());
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
