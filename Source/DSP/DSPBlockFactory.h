#pragma once

// Makes effect blocks by type, for the chain's load and for processors that
// add blocks by type.
//
// The block types the factory knows are listed in one table in
// DSPBlockFactory.cpp (kBuiltInBlockTypes). A new effect block joins by adding
// one line there:
//     {ParamSource::Reverb, &DSPBlockFactory::Make<FbxReverb>},
// or, for a block that takes constructor arguments, a captureless lambda:
//     {ParamSource::Compressor, [] { return DSPBlockFactory::Pointer(new Sustainer(ParamSource::Compressor)); }},
// Register adds or replaces a type at run time (tests, plug-ins of blocks).

#include "Engine/ProcessorParameter.h"

#include <memory>

namespace td
{
class DSPBlock;

class DSPBlockFactory
{
public:
    using Pointer = std::unique_ptr<DSPBlock>;
    // Makes a new block at input pin 0 with its default parameters.
    using Creator = Pointer (*)();

    struct Entry
    {
        ParamSource type;
        Creator create;
    };

    // A new block of that type, or null when the type is not known.
    static Pointer Create(ParamSource type);

    static bool IsKnownType(ParamSource type);

    // Adds, replaces or (with a null creator) removes the creator of a type.
    // Returns the previous creator (null when there was none).
    static Creator Register(ParamSource type, Creator create);

    // The plain block of type Unknown (7) that swallows a stored block of a
    // type the factory does not know.
    static Pointer CreatePlaceholder();

    template <typename Block>
    static Pointer Make()
    {
        return Pointer(new Block());
    }
};

// Registers a creator for the lifetime of the object and restores the
// previous one afterwards.
class ScopedDSPBlockRegistration
{
public:
    ScopedDSPBlockRegistration(ParamSource type, DSPBlockFactory::Creator create)
        : m_type(type), m_previous(DSPBlockFactory::Register(type, create))
    {
    }
    ~ScopedDSPBlockRegistration() { DSPBlockFactory::Register(m_type, m_previous); }

    ScopedDSPBlockRegistration(const ScopedDSPBlockRegistration&) = delete;
    ScopedDSPBlockRegistration& operator=(const ScopedDSPBlockRegistration&) = delete;

private:
    ParamSource m_type;
    DSPBlockFactory::Creator m_previous;
};
} // namespace td
