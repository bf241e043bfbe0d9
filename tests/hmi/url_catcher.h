#pragma once
// Catches the file URLs a test's code hands to the desktop, so no viewer or browser starts.
#include <QObject>
#include <QUrl>

#include <vector>

namespace velquor::test {

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher();
    ~UrlCatcher() override;
    std::vector<QUrl> opened;
public slots:
    void open(const QUrl& url);
};

}  // namespace velquor::test
