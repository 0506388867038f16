tallyfern_area(providers DEPENDS model storage)
