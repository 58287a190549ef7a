// SPDX-License-Identifier: MIT
// The EFI_SIGNATURE_LIST that db holds a certificate in: SignatureType,
// SignatureListSize, SignatureHeaderSize (none), SignatureSize, then one
// EFI_SIGNATURE_DATA: SignatureOwner and the certificate.
#include <algorithm>

#include "varstore.h"

namespace varstore {

Bytes X509SignatureList(const Bytes &Der) {
  constexpr std::size_t LIST_HEADER = 28, OWNER = 16;
  Bytes List(LIST_HEADER + OWNER, 0);
  Guid Type = *ParseGuid(CERT_X509_GUID), Owner = *ParseGuid(SIGNATURE_OWNER_GUID);
  std::copy(Type.begin(), Type.end(), List.begin());
  PutLe(List, 16, 4, LIST_HEADER + OWNER + Der.size());
  PutLe(List, 20, 4, 0);
  PutLe(List, 24, 4, OWNER + Der.size());
  std::copy(Owner.begin(), Owner.end(), List.begin() + LIST_HEADER);
  List.insert(List.end(), Der.begin(), Der.end());
  return List;
}

} // namespace varstore
