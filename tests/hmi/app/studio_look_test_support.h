#pragma once
// The look the studio starts with, for tests that look at what a user sees.
#include <QApplication>
#include <QStyleFactory>

#include "hmi/app/studio_startup.h"

namespace velquor::test {

// The Fusion style and the studio's palette, set once for the whole program.
inline void studio_look() {
    static const bool done = [] {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        apply_studio_palette(*qApp);
        return true;
    }();
    (void)done;
}

}  // namespace velquor::test
