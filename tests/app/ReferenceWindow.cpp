// The smallest Qt 6 Widgets window program: the reference beside which the start-up figures of
// the program are measured.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Reference"));
    window.setCentralWidget(new QLabel(QStringLiteral("Reference window")));
    window.show();
    return app.exec();
}
