// Why this layer exists: viz ends every spinOnce with a short timer whose callback calls the
// interactor's TerminateApp(). VTK 9.1's X11 interactor finalizes its render window there, which
// destroys the X window; the next render makes a new window that selects no input, and the interactor
// has also been dropped from VTK's event loop. From then on no key, mouse or close request arrives.
// Here that timer only marks the interactor done, so the window survives, and the interactor is
// re-initialized before each pass so that it rejoins the event loop.
//
// The user's end (Q, E, a close request) still goes through TerminateApp(), which destroys the X
// window; the event loop then dispatches every event still queued for it, and a queued pointer motion
// queries the destroyed window: an X error, which ends the process. So the interactor is disabled
// first, and the queued events are dropped unread.

#include "window.h"

#include <opencv2/viz/widget_accessor.hpp>

#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkProp.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkVersionMacros.h>

// Where TerminateApp() keeps the window (later VTKs), ending the pass by Done alone is the same: the
// loop looks at Done right after firing timers, and re-initializing selects the same input again.
// Older VTKs ran the X11 loop on Xt, which Done does not end, so there viz keeps its timer.
#if VTK_VERSION_NUMBER >= VTK_VERSION_CHECK(9, 1, 0)

namespace {

using Callback = void (*)(vtkObject* caller, unsigned long event, void* self, void* data);

// One command per callback for the whole process, so that an observer is added once; the callback
// gets the command itself as client data.
template <Callback callback>
vtkCommand* commandFor()
{
    static vtkSmartPointer<vtkCallbackCommand> command = [] {
        vtkSmartPointer<vtkCallbackCommand> c = vtkSmartPointer<vtkCallbackCommand>::New();
        c->SetCallback(callback);
        c->SetClientData(c.Get());
        return c;
    }();
    return command;
}

// High priority, so it runs before viz's own timer callback, which it then keeps from running.
void endPass(vtkObject* caller, unsigned long, void* self, void*)
{
    static_cast<vtkRenderWindowInteractor*>(caller)->SetDone(true);
    static_cast<vtkCommand*>(self)->AbortFlagOn();
}

// Above viz's own exit callback, which still runs and stops the window.
void dropQueuedEvents(vtkObject* caller, unsigned long, void*, void*)
{
    static_cast<vtkRenderWindowInteractor*>(caller)->Disable();
}

vtkRenderWindowInteractor* xInteractor(vtkRenderWindow* renderWindow)
{
    if (renderWindow == nullptr)
        return nullptr;
    vtkRenderWindowInteractor* interactor = renderWindow->GetInteractor();
    if (interactor == nullptr || !interactor->IsA("vtkXRenderWindowInteractor"))
        return nullptr;
    return interactor;
}

void watchInteractor(vtkRenderWindowInteractor* interactor)
{
    if (!interactor->HasObserver(vtkCommand::TimerEvent, commandFor<endPass>()))
        interactor->AddObserver(vtkCommand::TimerEvent, commandFor<endPass>(), 1.0f);
    if (!interactor->HasObserver(vtkCommand::ExitEvent, commandFor<dropQueuedEvents>()))
        interactor->AddObserver(vtkCommand::ExitEvent, commandFor<dropQueuedEvents>(), 1.0f);
}

// viz makes its render window and interactor inside the first spinOnce and already runs a timed loop
// there; it renders before that loop, so a renderer observer can reach the new interactor in time.
void watchInteractorOnRender(vtkObject* caller, unsigned long, void*, void*)
{
    vtkRenderWindowInteractor* interactor = xInteractor(static_cast<vtkRenderer*>(caller)->GetRenderWindow());
    if (interactor != nullptr)
        watchInteractor(interactor);
}

vtkRenderer* rendererOf(const cv::viz::Widget& shown)
{
    vtkProp* prop = cv::viz::WidgetAccessor::getProp(shown);
    if (prop == nullptr)
        return nullptr;
    for (int i = 0; i < prop->GetNumberOfConsumers(); ++i) {
        if (vtkRenderer* renderer = vtkRenderer::SafeDownCast(prop->GetConsumer(i)))
            return renderer;
    }
    return nullptr;
}

} // namespace

void vizSpinOnce(cv::viz::Viz3d& window, const cv::viz::Widget& shown, int time, bool forceRedraw)
{
    if (vtkRenderer* renderer = rendererOf(shown)) {
        vtkRenderWindow* renderWindow = renderer->GetRenderWindow();
        vtkRenderWindowInteractor* interactor = xInteractor(renderWindow);
        if (interactor == nullptr) {
            if (!renderer->HasObserver(vtkCommand::StartEvent, commandFor<watchInteractorOnRender>()))
                renderer->AddObserver(vtkCommand::StartEvent, commandFor<watchInteractorOnRender>());
        } else if (renderWindow->GetGenericWindowId() != nullptr) {
            // A window that is gone was closed by the user; re-initializing would make a new one.
            watchInteractor(interactor);
            interactor->ReInitialize();
        }
    }
    window.spinOnce(time, forceRedraw);
}

#else

void vizSpinOnce(cv::viz::Viz3d& window, const cv::viz::Widget&, int time, bool forceRedraw)
{
    window.spinOnce(time, forceRedraw);
}

#endif
