// The base library grows with the shared helpers; this keeps it a real archive meanwhile.
namespace quorvane {}
