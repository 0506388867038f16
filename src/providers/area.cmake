tallyfern_area(providers DEPENDS model platform storage)
