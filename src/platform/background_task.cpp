#include "platform/background_task.h"

#include "platform/tsan_handover.h"

#include <QCoreApplication>
#include <QEvent>

namespace quorvel {

namespace {

// Owns a resumption from the moment it is posted. Qt deletes a posted event on the receiver's
// thread (after delivery, or with the receiver), so what the resumption captured dies there too.
// QMetaObject::invokeMethod would not do: the posting thread keeps a reference to the functor
// until the call returns, and may drop the last one after the receiver has already run it.
class ResumeEvent final : public QEvent {
public:
    static QEvent::Type kind()
    {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }

    explicit ResumeEvent(std::function<void()> resume) : QEvent(kind()), resume_(std::move(resume)) {}

    void run() { resume_(); }

private:
    std::function<void()> resume_;
};

} // namespace

BackgroundTasks::BackgroundTasks(std::string label, QObject* parent)
    : QObject(parent), label_(std::move(label))
{
}

BackgroundTasks::~BackgroundTasks()
{
    stopping_.cancel();
    // Joins the worker; whatever it posted meanwhile is deleted with this object's posted events.
    worker_.reset();
}

void BackgroundTasks::post(std::function<void()> resume)
{
    // Moved all the way into the posted event: the calling thread keeps no copy to release.
    auto* event = new ResumeEvent(std::move(resume));
    markHandedOver(event);
    const OrderedByQt posting;
    QCoreApplication::postEvent(this, event);
}

bool BackgroundTasks::event(QEvent* e)
{
    markTakenOver(e);
    if (e->type() == ResumeEvent::kind()) {
        static_cast<ResumeEvent*>(e)->run();
        return true;
    }
    return QObject::event(e);
}

void BackgroundTasks::enqueue(std::function<void()> job)
{
    if (!worker_)
        worker_ = std::make_unique<SerialQueue>(label_);
    worker_->async(std::move(job));
}

} // namespace quorvel
