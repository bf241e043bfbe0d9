// The anchor of bench_studio_startup: an empty QMainWindow with the studio's Qt, shown maximised as
// the studio shows its window.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Anchor"));
    window.showMaximized();
    return app.exec();
}
