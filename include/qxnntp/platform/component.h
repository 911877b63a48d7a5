#pragma once
// Owner-managed components: a component made with an owner is freed by that
// owner, after the owner's own destructor body has run, in reverse order of
// creation. A component freed earlier leaves its owner's list by itself.
#include <string>
#include <vector>

namespace qx {

class TComponent {
public:
    explicit TComponent(TComponent* AOwner);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int index) const { return FComponents.at(index); }

    const std::string& Name() const { return FName; }
    void SetName(const std::string& v) { FName = v; }

protected:
    // Frees the owned components now; descendants call it first in their
    // destructors when their owned components need parts of them alive.
    void DestroyComponents();

private:
    void InsertComponent(TComponent* c) { FComponents.push_back(c); }
    void RemoveComponent(TComponent* c);

    TComponent* FOwner;
    std::vector<TComponent*> FComponents;
    std::string FName;
};

} // namespace qx
