/*
 * Ties lifetimes into an ownership tree: a component joins its owner's list when constructed and
 * leaves it when destroyed.
 */
#include <qxnntp/platform/component.h>

#include <algorithm>

namespace qx {

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner)
{
    if (FOwner)
        FOwner->InsertComponent(this);
}

TComponent::~TComponent()
{
    DestroyComponents();
    if (FOwner)
        FOwner->RemoveComponent(this);
}

void TComponent::DestroyComponents()
{
    while (!FComponents.empty()) {
        TComponent* c = FComponents.back();
        // The child's destructor removes it from our list.
        delete c;
    }
}

void TComponent::RemoveComponent(TComponent* c)
{
    auto it = std::find(FComponents.rbegin(), FComponents.rend(), c);
    // base() points one past the reverse iterator's element, so one step on gives the match
    // itself.
    if (it != FComponents.rend())
        FComponents.erase(std::next(it).base());
}

} // namespace qx
