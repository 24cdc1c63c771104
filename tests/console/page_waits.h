// Waiting in tests for a page whose loads run off the window thread.
#pragma once

#include <QTest>

#include "console_tab.h"

namespace ombrel::test {

// Waits until the page's load (read off the window thread) has arrived;
// false when it did not within 10 s.
inline bool settled(const ConsoleTab& tab) {
    return QTest::qWaitFor([&] { return !tab.loading(); }, 10000);
}

// Records a failed wait for a page in a test step that cannot use QVERIFY.
inline void expect_settled(const ConsoleTab& tab) {
    if (!settled(tab)) QTest::qFail("the page's load did not arrive", __FILE__, __LINE__);
}

}  // namespace ombrel::test
