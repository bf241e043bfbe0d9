#include "url_catcher.h"

#include <QDesktopServices>

namespace velquor::test {

UrlCatcher::UrlCatcher() { QDesktopServices::setUrlHandler("file", this, "open"); }
UrlCatcher::~UrlCatcher() { QDesktopServices::unsetUrlHandler("file"); }
void UrlCatcher::open(const QUrl& url) { opened.push_back(url); }

}  // namespace velquor::test
