#pragma once
/// @file
/// Owner-managed components: a component made with an owner is freed by that
/// owner, after the owner's own destructor body has run, in reverse order of
/// creation. A component freed earlier leaves its owner's list by itself.
#include <string>
#include <vector>

namespace qx {

/// The base of the components: an object that may own other components and
/// frees them with itself.
///
/// Components are made with new and handed to an owner, or kept by the
/// caller when they have none. Deleting an owned component directly is
/// allowed at any time; it then leaves its owner's list.
class TComponent {
public:
    /// Makes a component owned by AOwner, which frees it (nullptr: no
    /// owner, the caller frees it).
    explicit TComponent(TComponent* AOwner);
    /// Frees the owned components, newest first, and leaves the owner's
    /// list.
    virtual ~TComponent();
    /// Not copyable: an owner keeps track of each component by its address.
    ///@{
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    ///@}

    /// The component that frees this one, or nullptr when it has none.
    TComponent* Owner() const { return FOwner; }
    /// The number of components this one owns now.
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    /// The owned component at index, 0 being the oldest; std::out_of_range
    /// when index is not below ComponentCount().
    TComponent* Components(int index) const { return FComponents.at(index); }

    /// A name for the application's own use (empty by default); the
    /// components neither read it nor require it to be unique.
    ///@{
    const std::string& Name() const { return FName; }
    void SetName(const std::string& v) { FName = v; }
    ///@}

protected:
    /// Frees the owned components now; descendants call it first in their
    /// destructors when their owned components need parts of them alive.
    void DestroyComponents();

private:
    void InsertComponent(TComponent* c) { FComponents.push_back(c); }
    void RemoveComponent(TComponent* c);

    TComponent* FOwner;
    std::vector<TComponent*> FComponents;
    std::string FName;
};

} // namespace qx
