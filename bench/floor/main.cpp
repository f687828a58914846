// The floor: the least that a Qt Widgets window with the program's kinds of widgets and a tray
// icon costs. Same places and sizes as the main window, so one driver script serves both; Start
// runs a 1000 ms precise timer that rewrites the seconds field, as a countdown would.
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

QPixmap picture(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::darkCyan);
    return pixmap;
}

QLineEdit *field(QWidget *window, int left)
{
    auto *const edit = new QLineEdit(u"0"_s, window);
    edit->setGeometry(left, 5, 40, 14);
    edit->setFrame(false);
    return edit;
}

QLabel *image(QWidget *window, int left)
{
    auto *const label = new QLabel(window);
    label->setGeometry(left, 5, 14, 14);
    label->setPixmap(picture(14));
    return label;
}

QPushButton *button(QWidget *window, const QString &caption, int left, bool enabled)
{
    auto *const push = new QPushButton(caption, window);
    push->setGeometry(left, 24, 41, 17);
    push->setEnabled(enabled);
    return push;
}

} // namespace

int main(int argc, char *argv[])
{
    const QApplication app(argc, argv);

    QWidget window;
    window.setWindowTitle(u"Floor"_s);
    QFont small = window.font();
    small.setPixelSize(11);
    window.setFont(small);
    window.setFixedSize(138, 42);

    field(&window, 0);
    QLineEdit *const seconds = field(&window, 48);
    image(&window, 96);
    image(&window, 120);
    QPushButton *const start = button(&window, u"Start"_s, 0, true);
    button(&window, u"Pause"_s, 48, false);
    button(&window, u"Stop"_s, 96, false);
    // Hidden, as the main window's bar is at start.
    auto *const progress = new QProgressBar(&window);
    progress->setGeometry(0, 42, 137, 10);
    progress->hide();

    QSystemTrayIcon tray(QIcon(picture(16)));
    tray.setToolTip(u"Floor"_s);

    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1000);
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, seconds,
                     [seconds, &ticks] { seconds->setText(QString::number(++ticks)); });
    QObject::connect(start, &QPushButton::clicked, &timer, qOverload<>(&QTimer::start));

    window.move(0, 0);
    window.show();
    // After the window, as the program docks its icon.
    tray.show();
    return QApplication::exec();
}
