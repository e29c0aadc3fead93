#include "platform/background_task.h"

#include <QMetaObject>

namespace quorvel {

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
    QMetaObject::invokeMethod(this, std::move(resume), Qt::QueuedConnection);
}

void BackgroundTasks::enqueue(std::function<void()> job)
{
    if (!worker_)
        worker_ = std::make_unique<SerialQueue>(label_);
    worker_->async(std::move(job));
}

} // namespace quorvel
