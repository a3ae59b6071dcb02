// Placeholder translation unit for a target whose folder has no sources yet.
namespace zelto_empty_unit {}
