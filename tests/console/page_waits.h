// Waiting in tests for a page whose loads run off the window thread.
#pragma once

#include <QTest>
#include <QTimer>

#include "tabs/console_tab.h"

namespace ombrel::test {

// Waits until the page's load (read off the window thread) has arrived;
// false when it did not within 10 s.
inline bool settled(const ConsoleTab& tab) {
    return QTest::qWaitFor([&] { return !tab.loading(); }, 10000);
}

// Records a failed wait for a page in a test step that cannot use QVERIFY.
inline void expect_settled(const ConsoleTab& tab) {
    if (!settled(tab))
        QTest::qFail("the page's load did not arrive", __FILE__, __LINE__);
}

// Whether the window thread keeps serving events: a 10 ms timer fires five
// times within 5 s.
inline bool window_turns() {
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    return QTest::qWaitFor([&] { return ticks >= 5; }, 5000);
}

}  // namespace ombrel::test
